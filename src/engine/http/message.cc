#include "engine/http/message.h"

#include <algorithm>

#include "engine/http/ascii.h"

namespace pelmora::engine::http {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& header : headers)
    if (same_name(header.name, name)) return header.value;
  return std::nullopt;
}

std::vector<std::string_view> find_headers(const Headers& headers, std::string_view name) {
  std::vector<std::string_view> values;
  for (const Header& header : headers)
    if (same_name(header.name, name)) values.push_back(header.value);
  return values;
}

bool remove_header(Headers& headers, std::string_view name) {
  return std::erase_if(headers, [&](const Header& header) { return same_name(header.name, name); }) > 0;
}

}  // namespace pelmora::engine::http
