#include "engine/catalog/rules.h"

#include <utf8proc.h>

#include "engine/text/regex.h"
#include "engine/text/unicode.h"
#include "engine/text/utf8.h"

namespace pelmora::engine::catalog {

namespace {

using engine::text::Regex;

// The code point at pos, or 0 past the end; next is set past it.
char32_t peek(std::string_view text, std::size_t pos, std::size_t& next) {
  if (pos >= text.size()) {
    next = pos;
    return 0;
  }
  next = pos;
  return engine::text::decode_utf8(text, next);
}

bool is_digit_at(std::string_view text, std::size_t pos, std::size_t& next) {
  return pos < text.size() && digit_value(peek(text, pos, next)) >= 0;
}

// The end of the run of digits that starts at pos (pos itself when none does).
std::size_t digits_end(std::string_view text, std::size_t pos) {
  std::size_t next;
  while (is_digit_at(text, pos, next)) pos = next;
  return pos;
}

std::size_t spaces_end(std::string_view text, std::size_t pos) {
  std::size_t next;
  while (pos < text.size() && engine::text::is_space(peek(text, pos, next))) pos = next;
  return pos;
}

// Whether word (lower-case ASCII letters) stands at pos, ignoring ASCII case; these words have no other
// case-insensitive forms in Python's re.
bool word_at(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size() || pos > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = text[pos + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// The season of "(\d+)\s*[ªa]?\s*temporada|(?:temporada|parte)\s*(\d+)" (ignoring case): the digits of
// the leftmost match. A scan instead of the pattern: the pattern backtracks quadratically over a run of
// digits. Every position inside a run of digits fails the first alternative as the run's start does (the
// same text follows the run) and cannot start the second, and the blanks around the optional letter give
// nothing back that could let "temporada" match, so one pass decides.
std::optional<std::string_view> season_digits(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next;
    if (is_digit_at(text, pos, next)) {
      std::size_t end = digits_end(text, pos);
      std::size_t at = spaces_end(text, end);
      std::size_t after;
      char32_t c = peek(text, at, after);
      if (c == U'\u00aa' || c == U'a' || c == U'A') {
        std::size_t skipped = spaces_end(text, after);
        if (word_at(text, skipped, "temporada")) return text.substr(pos, end - pos);
      }
      if (word_at(text, spaces_end(text, end), "temporada")) return text.substr(pos, end - pos);
      pos = end;
      continue;
    }
    for (std::string_view word : {std::string_view("temporada"), std::string_view("parte")}) {
      if (!word_at(text, pos, word)) continue;
      std::size_t start = spaces_end(text, pos + word.size());
      std::size_t end = digits_end(text, start);
      if (end > start) return text.substr(start, end - start);
    }
    peek(text, pos, next);
    pos = next;
  }
  return std::nullopt;
}

const Regex& year_pattern() {
  static const Regex pattern(R"((?:^|\s-\s)((?:19|20)\d{2})(?:\s-\s|$))");
  return pattern;
}
const Regex& episode_pattern() {
  static const Regex pattern(R"((?:epis[oó]dio|cap[ií]tulo)\s*(\d+))", {.ignore_case = true});
  return pattern;
}
const Regex& list_pattern() {
  static const Regex pattern(R"(lista(?: completa)? de (?:episodios|capitulos))");
  return pattern;
}
const Regex& list_suffix_tail() {
  static const Regex pattern(R"(\s*Lista (?:Completa )?de\s+)", {.ignore_case = true});
  return pattern;
}
const Regex& part_pattern() {
  static const Regex pattern(R"(\bparte\s*(\d+))", {.ignore_case = true});
  return pattern;
}
const Regex& quality_pattern() {
  static const Regex pattern(R"(\b(2160p|1080p|720p|480p|4K)\b)", {.ignore_case = true});
  return pattern;
}

// The separator of an episode run at pos ("/", "–", "&", "-", "até", "a" or "e", ignoring case), or pos.
std::size_t separator_end(std::string_view text, std::size_t pos) {
  std::size_t next;
  char32_t c = peek(text, pos, next);
  if (c == U'/' || c == U'\u2013' || c == U'&' || c == U'-' || c == U'e' || c == U'E') return next;
  if (c != U'a' && c != U'A') return pos;
  std::size_t third;
  char32_t t = peek(text, next, third);
  if (t == U't' || t == U'T') {
    std::size_t end;
    char32_t e = peek(text, third, end);
    if (e == U'\u00e9' || e == U'\u00c9') return end;
  }
  return next;
}

}  // namespace

std::optional<std::string> SiteRules::allowed_link(std::string_view value, std::string_view base) const {
  try {
    return site_.site_url(value, base);
  } catch (const site::LinkRefused&) {
    return std::nullopt;
  }
}
bool SiteRules::is_adult(std::string_view text) const { return site::is_adult(text); }
std::string SiteRules::normalized(std::string_view text) const { return engine::text::comparison_key(text); }
bool SiteRules::is_player_path(std::string_view path) const {
  return path == site::kVodPlayerPath || path == site::kLivePlayerPath;
}
bool SiteRules::is_live_player_path(std::string_view path) const { return path == site::kLivePlayerPath; }

int digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c < 0x80 || c > 0x10FFFF) return -1;
  auto is_nd = [](char32_t code) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(code)) == UTF8PROC_CATEGORY_ND;
  };
  if (!is_nd(c)) return -1;
  // Decimal digits stand in runs of whole blocks of ten, each from its zero to its nine.
  int below = 0;
  while (is_nd(c - 1 - static_cast<char32_t>(below))) ++below;
  return below % 10;
}

std::string ascii_number(std::string_view digits) {
  std::string out;
  std::size_t pos = 0;
  while (pos < digits.size()) {
    char32_t c = engine::text::decode_utf8(digits, pos);
    int value = digit_value(c);
    if (value < 0) continue;
    if (out.empty() && value == 0) continue;
    out += static_cast<char>('0' + value);
  }
  return out.empty() ? "0" : out;
}

std::optional<long long> info_number(std::string_view ascii) {
  if (ascii.empty() || ascii.size() > 10) return std::nullopt;
  long long value = 0;
  for (char c : ascii) value = value * 10 + (c - '0');
  if (value > kMaxInfoNumber) return std::nullopt;
  return value;
}

TitleInfo title_info(const SiteRules& rules, std::string_view title) {
  TitleInfo info;
  info.title = rules.clean_text(title);
  std::string_view cleaned = info.title;
  if (auto year = year_pattern().search(cleaned)) info.year = info_number(ascii_number(year->group(1)));
  std::optional<long long> episode;
  if (auto found = episode_pattern().search(cleaned)) episode = info_number(ascii_number(found->group(1)));
  if (episode) {
    info.episode = episode;
    info.mediatype = "episode";
  } else if (list_pattern().search(rules.normalized(cleaned))) {
    info.mediatype = "tvshow";
  } else {
    info.mediatype = "movie";
  }
  if (auto season = season_digits(cleaned)) info.season = info_number(ascii_number(*season));
  return info;
}

std::string collection_title(const SiteRules& rules, std::string_view title) {
  // The first dash that the rest of the suffix follows: the leftmost match starts with the blanks before
  // it (blanks cannot stand between an earlier start and a later dash).
  std::size_t pos = 0;
  while (pos < title.size()) {
    std::size_t next;
    char32_t c = peek(title, pos, next);
    // The rest of the suffix is read from a window: the blanks after the dash and a few dozen bytes, more
    // than "Lista Completa de" and one blank take in any of their case-insensitive forms (each match checks
    // the text it is given, which must not be the rest of the title at every dash).
    if ((c == U'-' || c == U'\u2013') &&
        list_suffix_tail().match(title.substr(next, spaces_end(title, next) - next + 64))) {
      std::size_t start = pos;
      while (start > 0) {
        std::size_t back = start - 1;
        while (back > 0 && (static_cast<unsigned char>(title[back]) & 0xC0) == 0x80) --back;
        std::size_t after;
        if (!engine::text::is_space(peek(title, back, after)) || after != start) break;
        start = back;
      }
      return rules.content_name(title.substr(0, start));
    }
    pos = next;
  }
  return rules.content_name(title);
}

std::optional<EpisodeRun> content_sequence(const SiteRules& rules, std::string_view title) {
  auto found = episode_pattern().search(title);
  if (!found) return std::nullopt;
  EpisodeRun run;
  std::size_t start = found->start(1);
  std::size_t end = found->end(1);
  run.numbers.push_back(ascii_number(title.substr(start, end - start)));
  // Further separator-and-number pairs, as many as follow: the separators are no blanks, so the pairs
  // extend greedily without anything to give back.
  while (true) {
    std::size_t sep = spaces_end(title, end);
    std::size_t after = separator_end(title, sep);
    if (after == sep) break;
    std::size_t digits = spaces_end(title, after);
    std::size_t digits_stop = digits_end(title, digits);
    if (digits_stop == digits) {
      // "até" that no number follows may still be "a" followed by one: it is not, since "t" follows.
      break;
    }
    std::string separator = rules.normalized(title.substr(end, digits - end));
    std::string out;
    for (std::size_t k = 0; k < separator.size(); ++k) {
      if (separator.compare(k, 3, "\u2013") == 0) {
        out += '-';
        k += 2;
      } else {
        out += separator[k];
      }
    }
    run.separators.push_back(std::move(out));
    run.numbers.push_back(ascii_number(title.substr(digits, digits_stop - digits)));
    end = digits_stop;
  }
  std::string_view rest = title.substr(end);
  if (auto part = part_pattern().search(rest)) run.part = ascii_number(part->group(1));
  return run;
}

std::string quality(std::string_view title) {
  auto found = quality_pattern().search(title);
  return found ? std::string(found->group(1)) : std::string();
}

std::string languages(const SiteRules& rules, std::string_view title) {
  std::string key = rules.normalized(title);
  std::string out;
  for (auto [word, word_key] : {std::pair<std::string_view, std::string_view>{"Dublado", "dublado"},
                                {"Legendado", "legendado"},
                                {"Nacional", "nacional"}}) {
    if (key.find(word_key) == std::string::npos) continue;
    if (!out.empty()) out += " / ";
    out += word;
  }
  return out;
}

}  // namespace pelmora::engine::catalog
