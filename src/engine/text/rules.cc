#include "engine/text/rules.h"

#include <array>

#include "engine/text/entities.h"
#include "engine/text/regex.h"
#include "engine/text/unicode.h"

namespace pelmora::engine::text {

namespace {

struct LanguageWord {
  std::string_view word;
  std::string_view key;
};
constexpr std::array<LanguageWord, 3> kLanguageWords = {{
    {"Dublado", "dublado"},
    {"Legendado", "legendado"},
    {"Nacional", "nacional"},
}};

constexpr std::array<std::string_view, 8> kOptionWords = {
    "assistir", "assistir agora", "acessar", "ver", "clique aqui", "dublado", "legendado", "nacional",
};

// Space, hyphen-minus, en dash, colon, slash and bullet.
constexpr std::string_view kEdgeCharacters = " -\u2013:/\u2022";

// Compiled once; an engine Regex is immutable and may be shared between threads and interpreters.
const Regex& label_tag() {
  static const Regex pattern(R"(\[/?(?:B|I|COLOR(?:\s+[^]]*)?|CR|UPPERCASE|LOWERCASE)\])",
                                          {.ignore_case = true});
  return pattern;
}

const Regex& bracketed_language() {
  static const Regex pattern(
      R"(\s*\((?:Dublado|Legendado|Nacional)(?:\s*[/,]\s*(?:Dublado|Legendado|Nacional))*\))",
      {.ignore_case = true});
  return pattern;
}

const Regex& trailing_language() {
  static const Regex pattern(R"(\s+[-–]\s*(?:Dublado|Legendado|Nacional)\s*$)",
                                          {.ignore_case = true});
  return pattern;
}

const Regex& option_number() {
  static const Regex pattern(R"((?:opcao|servidor|player)\s*\d*|\d{3,4}p|4k)");
  return pattern;
}

// A comparison key holds single spaces only (it is collapsed), so removing white space removes spaces.
std::string compact(std::string_view key) {
  std::string result;
  result.reserve(key.size());
  for (char c : key) {
    if (c != ' ') result += c;
  }
  return result;
}

bool is_language_key(std::string_view compact_key) {
  for (const LanguageWord& language : kLanguageWords) {
    if (compact_key == language.key) return true;
  }
  return false;
}

}  // namespace

std::string normalized(std::string_view text) { return comparison_key(text); }

std::string clean_text(std::string_view text) {
  std::string decoded = html_unescape(text);
  // Every label tag starts with "[": without one there is nothing to remove.
  if (decoded.find('[') != std::string::npos) decoded = label_tag().sub(decoded, "");
  return collapse_whitespace(decoded);
}

std::string_view language_label(std::string_view text) {
  std::string key = normalized(text);
  std::string compact_key = compact(key);
  for (const LanguageWord& language : kLanguageWords) {
    if (compact_key == language.key) return language.word;
  }
  std::string_view found;
  for (const LanguageWord& language : kLanguageWords) {
    if (key.find(language.key) == std::string::npos) continue;
    if (!found.empty()) return {};
    found = language.word;
  }
  return found;
}

std::string content_name(std::string_view text) {
  std::string name = clean_text(text);
  name = bracketed_language().sub(name, "");
  name = trailing_language().sub(name, "");
  return std::string(strip_edges(name));
}

std::string_view strip_edges(std::string_view text) { return strip(text, kEdgeCharacters); }

bool is_option_label(std::string_view text) {
  std::string key = normalized(text);
  if (is_language_key(compact(key))) return true;
  std::string_view label = strip_edges(key);
  if (label.empty()) return true;
  for (std::string_view word : kOptionWords) {
    if (label == word) return true;
  }
  return option_number().fullmatch(label).has_value();
}

}  // namespace pelmora::engine::text
