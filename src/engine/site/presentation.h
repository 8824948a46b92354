// The page presenter's rules that need no Python: an item's identifier from its identity text, and artwork
// addresses with the Kodi header suffix through which Kodi fetches an image with the site's headers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/form/form.h"

namespace pelmora::engine::site {

// The first 16 lower-case hexadecimal digits of the SHA-256 of the identity text (UTF-8).
std::string item_identifier(std::string_view identity_json);

// The address part of an artwork address: the text up to its first "|" (all of it without one).
std::string_view artwork_target(std::string_view url);

// target, "|" and the form-encoded pairs Accept-Encoding "identity", User-Agent, Referer, then the Kodi
// protocol options, then Cookie when cookie is not empty.
std::string artwork_address(std::string_view target, std::string_view referer,
                            const std::vector<form::Field>& protocol_options, std::string_view cookie);

}  // namespace pelmora::engine::site
