#include "engine/update/version.h"

namespace pelmora::engine::update {

std::optional<std::vector<std::string>> version_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == start) return std::nullopt;
    std::string_view run = text.substr(start, end - start);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    parts.emplace_back(run);
    if (end == text.size()) break;
    if (text[end] != '.') return std::nullopt;
    start = end + 1;
  }
  while (!parts.empty() && parts.back() == "0") parts.pop_back();
  return parts;
}

int compare_versions(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  for (std::size_t i = 0; i < first.size() && i < second.size(); ++i) {
    // Without leading zeros, the longer run is the larger number.
    if (first[i].size() != second[i].size()) return first[i].size() < second[i].size() ? -1 : 1;
    if (int order = first[i].compare(second[i])) return order < 0 ? -1 : 1;
  }
  if (first.size() == second.size()) return 0;
  return first.size() < second.size() ? -1 : 1;
}

}  // namespace pelmora::engine::update
