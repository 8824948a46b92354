#include "engine/presence/counter.h"

#include <random>
#include <vector>

#include "engine/form/form.h"
#include "engine/text/regex.h"

namespace pelmora::engine::presence {

namespace {

bool ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

const text::Regex& reply_call() {
  static const text::Regex pattern(R"re(WAU_r_c\(\s*['"]([\d,]+)['"]\s*,\s*['"]([a-zA-Z0-9]+)['"])re");
  return pattern;
}

}  // namespace

bool valid_counter_id(std::string_view id) {
  if (id.size() < 4 || id.size() > 32) return false;
  for (char c : id) {
    if (!ascii_alphanumeric(c)) return false;
  }
  return true;
}

std::string ping_query(std::string_view counter_id, std::string_view addon_id, int nonce) {
  const std::vector<form::Field> fields = {
      {"k", std::string(counter_id)},
      {"t", "Pelmora"},
      {"c", "c"},
      {"x", "plugin://" + std::string(addon_id) + "/"},
      {"y", ""},
      {"a", "0"},
      {"d", "0"},
      {"v", "27"},
      {"r", std::to_string(nonce)},
  };
  return form::encode(fields);
}

int ping_nonce() {
  std::random_device source;
  return std::uniform_int_distribution<int>(1, 9999)(source);
}

std::optional<std::string> reply_digits(std::string_view reply, std::string_view counter_id) {
  std::optional<text::Match> call = reply_call().search(reply);
  if (!call || call->group(2) != counter_id) return std::nullopt;
  std::string digits;
  for (char c : call->group(1)) {
    if (c != ',') digits.push_back(c);
  }
  return digits;
}

bool is_browsing(std::string_view folder, std::string_view prefix) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  if (folder == prefix) return true;
  if (!folder.starts_with(prefix) || folder.size() == prefix.size()) return false;
  char next = folder[prefix.size()];
  return next == '/' || next == '?';
}

bool plays_expected(std::string_view playing, std::string_view expected) {
  return playing.substr(0, playing.find('|')) == expected;
}

}  // namespace pelmora::engine::presence
