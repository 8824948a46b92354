// Readers of player pages: the stream addresses a page of the site's player offers, in the page's three
// forms (JSON script groups, video and source elements, media addresses in script text), and the rule every
// such address passes. Stateless functions over a parsed document: any thread, never fail on any input,
// never throw except std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/html/document.h"

namespace pelmora::engine::streams {

// value resolved against the page address base when it is an absolute http or https address (after the
// join) with a host and without "|", surrounding white space dropped; nullopt otherwise.
std::optional<std::string> media_address(std::string_view value, std::string_view base);

// The texts of the page's script elements of type "application/json" (case and surrounding white space of
// the type ignored), in document order.
std::vector<std::string> json_scripts(const html::Node& root);

struct Variant {
  std::string url;
  std::string mime_type;  // the source element's type; empty when none was given
};

struct Group {
  std::string url;  // the group's own address: its first variant's
  std::vector<Variant> variants;
};

// One group per video element that yields an address: its src first, then each source child's src, every
// address passing media_address against base; elements without a usable address are left out.
std::vector<Group> video_groups(const html::Node& root, std::string_view base);

// The quoted strings of the page's script texts (scripts of type application/json left out) whose path
// ends in ".m3u8" or ".mp4", "\/" read as "/", passing media_address against base: each address once, in
// document order.
std::vector<std::string> script_media(const html::Node& root, std::string_view base);

// The MIME type a media address's path suffix names: HLS for ".m3u8", "video/mp4" for ".mp4"; empty else.
std::string_view suffix_mime_type(std::string_view address);

}  // namespace pelmora::engine::streams
