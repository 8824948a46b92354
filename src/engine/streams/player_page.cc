#include "engine/streams/player_page.h"

#include <algorithm>
#include <unordered_set>

#include "engine/error.h"
#include "engine/http/ascii.h"
#include "engine/http/url.h"
#include "engine/streams/candidates.h"

namespace pelmora::engine::streams {

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool is_json_script(const html::Node& node) {
  if (node.name() != "script") return false;
  std::optional<std::string_view> type = node.get("type");
  return type && http::ascii_lowered(trimmed(*type)) == "application/json";
}

// The path of an address, lower-cased, without query and fragment.
std::string lowered_path(std::string_view address) {
  std::size_t end = address.find_first_of("?#");
  std::string_view rest = address.substr(0, end);
  std::size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) {
    std::size_t slash = rest.find('/', scheme + 3);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return http::ascii_lowered(rest);
}

bool media_suffix(std::string_view text) {
  std::string path = lowered_path(text);
  return path.ends_with(".m3u8") || path.ends_with(".mp4");
}

// The quoted strings of a script's text (a backslash escapes the next character), with "\/" read as "/".
void quoted_strings(std::string_view text, std::vector<std::string>& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    char quote = text[at++];
    if (quote != '"' && quote != '\'') continue;
    std::string value;
    bool closed = false;
    while (at < text.size()) {
      char c = text[at++];
      if (c == quote) {
        closed = true;
        break;
      }
      if (c == '\n') break;  // a string literal never spans lines: resynchronise at the next quote
      if (c == '\\' && at < text.size()) {
        char next = text[at++];
        value += next == '/' || next == '\\' || next == quote ? std::string(1, next) : std::string{'\\', next};
        continue;
      }
      value += c;
    }
    if (closed) out.push_back(std::move(value));
  }
}

}  // namespace

std::optional<std::string> media_address(std::string_view value, std::string_view base) {
  std::string_view text = trimmed(value);
  if (text.empty() || text.find('|') != std::string_view::npos) return std::nullopt;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  try {
    std::string joined = http::urljoin(base, text);
    http::UrlParts parts = http::urlsplit(joined);
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    std::optional<std::string> host = parts.hostname();
    if (!host || host->empty() || joined.find('|') != std::string::npos) return std::nullopt;
    (void)parts.port();  // a port that is no number refuses the address
    return joined;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::vector<std::string> json_scripts(const html::Node& root) {
  std::vector<std::string> texts;
  for (html::Node node : root.descendants()) {
    if (is_json_script(node)) texts.push_back(node.get_text());
  }
  return texts;
}

std::vector<Group> video_groups(const html::Node& root, std::string_view base) {
  std::vector<Group> groups;
  for (html::Node node : root.descendants()) {
    if (node.name() != "video") continue;
    Group group;
    if (std::optional<std::string_view> src = node.get("src")) {
      if (std::optional<std::string> address = media_address(*src, base)) group.variants.push_back({*address, ""});
    }
    for (html::Node child : node.descendants()) {
      if (child.name() != "source") continue;
      std::optional<std::string_view> src = child.get("src");
      if (!src) continue;
      std::optional<std::string> address = media_address(*src, base);
      if (!address) continue;
      group.variants.push_back({*address, std::string(trimmed(child.get("type").value_or("")))});
    }
    if (group.variants.empty()) continue;
    group.url = group.variants.front().url;
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<std::string> script_media(const html::Node& root, std::string_view base) {
  std::vector<std::string> addresses;
  std::unordered_set<std::string> seen;
  std::vector<std::string> strings;
  for (html::Node node : root.descendants()) {
    if (node.name() != "script" || is_json_script(node)) continue;
    strings.clear();
    quoted_strings(node.get_text(), strings);
    for (const std::string& value : strings) {
      if (!media_suffix(value)) continue;
      std::optional<std::string> address = media_address(value, base);
      if (address && seen.insert(*address).second) addresses.push_back(std::move(*address));
    }
  }
  return addresses;
}

std::string_view suffix_mime_type(std::string_view address) {
  std::string path = lowered_path(address);
  if (path.ends_with(".m3u8")) return kPlaylistMimeType;
  if (path.ends_with(".mp4")) return "video/mp4";
  return {};
}

}  // namespace pelmora::engine::streams
