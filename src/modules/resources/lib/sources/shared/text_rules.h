// The shared text rules as the modules call them: the rules themselves live in the text engine
// (engine/text/rules.h); this header adds the text forms of the Python values they are given.
#pragma once

#include <string>

#include "engine/text/rules.h"
#include "py/ref.h"

namespace pelmora::modules::resources::lib::sources::shared::text {

using engine::text::clean_text;
using engine::text::content_name;
using engine::text::is_option_label;
using engine::text::language_label;
using engine::text::normalized;
using engine::text::strip_edges;

// The text forms of a Python value that the helpers take: str(value) for the comparison helpers
// (normalized, language_label, is_option_label), and str(value or "") for the display helpers (clean_text,
// content_name). Lone surrogates are kept as their three-byte sequences.
std::string key_form(PyObject* value);
std::string display_form(PyObject* value);

}  // namespace pelmora::modules::resources::lib::sources::shared::text
