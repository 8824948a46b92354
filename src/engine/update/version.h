// Release versions: runs of decimal digits separated by single points, ordered part by part as integers of
// any length, where a key that is a prefix of another is the lower and trailing zero parts do not count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::update {

// The version's parts as decimal digits without leading zeros, trailing zero parts removed ("1.02.0" gives
// "1", "2"; "0" gives no parts); nullopt when the text is not a version. Never throws but bad_alloc.
std::optional<std::vector<std::string>> version_parts(std::string_view text);

// Negative, zero or positive as the key of first is lower than, equal to or above the key of second.
int compare_versions(const std::vector<std::string>& first, const std::vector<std::string>& second);

}  // namespace pelmora::engine::update
