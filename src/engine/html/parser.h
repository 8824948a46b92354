// Builds the tree of a document (see document.h for the rules it follows).
#pragma once

#include <memory>
#include <string_view>

#include "engine/html/tree.h"

namespace pelmora::engine::html::detail {

// text must be well formed UTF-8, or generalized UTF-8 holding lone surrogates (text::to_valid_utf8).
std::unique_ptr<Tree> build_tree(std::string_view text);

}  // namespace pelmora::engine::html::detail
