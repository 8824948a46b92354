#include "engine/text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/error.h"
#include "engine/text/utf8.h"
#include "engine/text/whitespace.h"

namespace pelmora::engine::text {

namespace {

// Bounds of one match attempt: backtracking steps, and the memory of its backtracking frames.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kHeapLimitKib = 64 * 1024;

// Letters that Python's re compares as one when ignoring case while PCRE2 keeps them apart: the dotted and
// dotless i, and pairs that differ in lower case but share their upper case.
constexpr std::u32string_view kExtraCaseGroups[] = {
    U"iI\u0130\u0131",  // i, I, İ, ı
    U"\u0390\u1FD3",    // ΐ with tonos and with oxia
    U"\u03B0\u1FE3",    // ΰ with tonos and with oxia
    U"\uFB05\uFB06",    // the two st ligatures
};

const std::u32string_view* extra_case_group(char32_t c) {
  for (const std::u32string_view& group : kExtraCaseGroups) {
    if (group.find(c) != std::u32string_view::npos) return &group;
  }
  return nullptr;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  return pcre2_get_error_message(code, buffer, sizeof buffer) < 0 ? "regular expression error " +
                                                                        std::to_string(code)
                                                                  : reinterpret_cast<const char*>(buffer);
}

std::string hex_escape(char32_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return "\\x{" + digits + "}";
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_octal_digit(char32_t c) { return c >= '0' && c <= '7'; }

int hex_digit_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The PCRE2 class body of Python's white space.
std::string whitespace_items() {
  std::string items;
  for (const CodeRange& range : kWhitespaceRanges) {
    items += hex_escape(range.first);
    if (range.last != range.first) items += "-" + hex_escape(range.last);
  }
  return items;
}

// Rewrites a pattern in Python's re syntax into PCRE2 syntax with the same meaning (see regex.h). Every
// literal character is written as \x{...} (letters and digits as they are), so that no character of the
// pattern can take a meaning in PCRE2 that it does not have in Python.
class Translator {
 public:
  Translator(std::string_view pattern, bool ignore_case) : ignore_case_(ignore_case) {
    if (!is_valid_utf8(pattern)) throw InvalidArgument("regular expression is not valid UTF-8");
    for (std::size_t pos = 0; pos < pattern.size();) pattern_ += decode_utf8(pattern, pos);
  }

  std::string translate() {
    while (pos_ < pattern_.size()) {
      const char32_t c = pattern_[pos_++];
      switch (c) {
        case '\\': escape(); break;
        case '[': character_class(); break;
        case '(': group(); break;
        case '{': repetition(); break;
        case '.': case '^': case '$': case '|': case ')': case '*': case '+': case '?':
          out_ += static_cast<char>(c);
          break;
        default: literal(c);
      }
    }
    return std::move(out_);
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw InvalidArgument(what + " at position " + std::to_string(pos_) + " of the regular expression");
  }

  bool at(char32_t c) const { return pos_ < pattern_.size() && pattern_[pos_] == c; }

  char32_t next() {
    if (pos_ >= pattern_.size()) fail("unexpected end");
    return pattern_[pos_++];
  }

  void literal(char32_t c) {
    const std::u32string_view* group = ignore_case_ ? extra_case_group(c) : nullptr;
    if (group) {
      out_ += "[" + class_items(*group) + "]";
    } else if (is_ascii_letter(c) || is_ascii_digit(c)) {
      out_ += static_cast<char>(c);
    } else {
      out_ += hex_escape(c);
    }
  }

  static std::string class_items(std::u32string_view characters) {
    std::string items;
    for (const char32_t c : characters) items += hex_escape(c);
    return items;
  }

  // Reads count hexadecimal digits.
  char32_t hex_digits(int count) {
    char32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const int digit = hex_digit_value(next());
      if (digit < 0) fail("bad hexadecimal escape");
      value = value * 16 + static_cast<char32_t>(digit);
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) fail("bad character code in escape");
    return value;
  }

  // Reads the octal digits after the first one (already read, value first), up to three in all.
  char32_t octal_digits(char32_t first) {
    char32_t value = first - '0';
    for (int i = 1; i < 3 && pos_ < pattern_.size() && is_octal_digit(pattern_[pos_]); ++i) {
      value = value * 8 + (pattern_[pos_++] - '0');
    }
    if (value > 0377) fail("octal escape outside of range 0-0o377");
    return value;
  }

  // The escapes that stand for one character in and outside classes; nothing for the others.
  std::optional<char32_t> character_escape(char32_t c) {
    switch (c) {
      case 'a': return 0x07;
      case 'f': return 0x0C;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 't': return 0x09;
      case 'v': return 0x0B;
      case 'x': return hex_digits(2);
      case 'u': return hex_digits(4);
      case 'U': return hex_digits(8);
      case 'N': fail("named character escapes are not supported");
      default: break;
    }
    if (is_ascii_letter(c) || is_ascii_digit(c)) return std::nullopt;
    return c;  // any other escaped character stands for itself
  }

  void escape() {
    const char32_t c = next();
    switch (c) {
      case 's': out_ += "[" + whitespace_items() + "]"; return;
      case 'S': out_ += "[^" + whitespace_items() + "]"; return;
      case 'B': out_ += "(?!\\A\\z)\\B"; return;  // Python's \B never matches in an empty text
      case 'd': case 'D': case 'w': case 'W': case 'b': case 'A':
        out_ += '\\';
        out_ += static_cast<char>(c);
        return;
      case 'Z': out_ += "\\z"; return;
      default: break;
    }
    if (c == '0') {
      literal(octal_digits(c));
      return;
    }
    if (is_ascii_digit(c)) {
      back_reference_or_octal(c);
      return;
    }
    const std::optional<char32_t> character = character_escape(c);
    if (!character) fail("bad escape");
    literal(*character);
  }

  // \1 to \99 refer to a group, unless three octal digits make an octal escape.
  void back_reference_or_octal(char32_t first) {
    std::size_t number = first - '0';
    if (pos_ < pattern_.size() && is_ascii_digit(pattern_[pos_])) {
      const char32_t second = pattern_[pos_];
      if (is_octal_digit(first) && is_octal_digit(second) && pos_ + 1 < pattern_.size() &&
          is_octal_digit(pattern_[pos_ + 1])) {
        literal(octal_digits(first));
        return;
      }
      number = number * 10 + (second - '0');
      ++pos_;
    }
    out_ += "\\g{" + std::to_string(number) + "}";
  }

  // One item of a class: a character, or a class escape (written to categories).
  struct ClassItem {
    std::optional<char32_t> character;
    char category = 0;  // 'd', 'D', 'w', 'W', 's' or 'S'
  };

  ClassItem class_item() {
    const char32_t c = next();
    if (c != '\\') return {c};
    const char32_t e = next();
    switch (e) {
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
        return {std::nullopt, static_cast<char>(e)};
      case 'b': return {0x08};
      default: break;
    }
    if (is_octal_digit(e)) return {octal_digits(e)};
    const std::optional<char32_t> character = character_escape(e);
    if (!character) fail("bad escape in character class");
    return {character};
  }

  void character_class() {
    const bool negated = at('^');
    if (negated) ++pos_;
    std::string items;
    std::u32string characters;  // the single characters and range ends, for the case groups they touch
    bool non_space = false;
    bool first = true;
    while (true) {
      if (pos_ >= pattern_.size()) fail("unterminated character set");
      if (at(']') && !first) {
        ++pos_;
        break;
      }
      first = false;
      const ClassItem low = class_item();
      if (at('-') && pos_ + 1 < pattern_.size() && pattern_[pos_ + 1] != ']') {
        ++pos_;
        const ClassItem high = class_item();
        if (!low.character || !high.character || *high.character < *low.character) fail("bad character range");
        items += hex_escape(*low.character) + "-" + hex_escape(*high.character);
        for (const std::u32string_view& group : kExtraCaseGroups) {
          for (const char32_t member : group) {
            if (*low.character <= member && member <= *high.character) characters += member;
          }
        }
      } else if (low.character) {
        items += hex_escape(*low.character);
        characters += *low.character;
      } else if (low.category == 's') {
        items += whitespace_items();
      } else if (low.category == 'S') {
        non_space = true;
      } else {
        items += '\\';
        items += low.category;
      }
    }
    if (ignore_case_) {
      for (const std::u32string_view& group : kExtraCaseGroups) {
        if (group.find_first_of(characters) != std::u32string_view::npos) items += class_items(group);
      }
    }
    const std::string space = whitespace_items();
    if (!non_space) {
      out_ += (negated ? "[^" : "[") + items + "]";
    } else if (items.empty()) {
      out_ += negated ? "[" + space + "]" : "[^" + space + "]";
    } else if (!negated) {
      out_ += "(?:[^" + space + "]|[" + items + "])";  // \S or one of the others
    } else {
      out_ += "(?:(?![" + items + "])[" + space + "])";  // white space that is none of the others
    }
  }

  // Copies pattern text up to and including terminator unchanged (group names, conditions).
  void copy_through(char32_t terminator) {
    while (true) {
      const char32_t c = next();
      append_utf8(out_, c);
      if (c == terminator) return;
    }
  }

  void group() {
    out_ += '(';
    if (!at('?')) return;
    ++pos_;
    out_ += '?';
    const char32_t kind = next();
    switch (kind) {
      case ':': case '=': case '!': case '>':
        out_ += static_cast<char>(kind);
        return;
      case '<': {
        const char32_t direction = next();
        if (direction != '=' && direction != '!') fail("unknown extension ?<");
        out_ += '<';
        out_ += static_cast<char>(direction);
        return;
      }
      case 'P': {
        const char32_t form = next();
        if (form != '<' && form != '=') fail("unknown extension ?P");
        out_ += 'P';
        append_utf8(out_, form);
        copy_through(form == '<' ? '>' : ')');
        return;
      }
      case '(':
        out_ += '(';
        copy_through(')');
        return;
      case '#':
        out_.resize(out_.size() - 2);  // a comment adds nothing
        while (next() != ')') {
        }
        return;
      default:
        fail("inline flags and this group extension are not supported");
    }
  }

  // Python reads "{m}", "{m,}", "{,n}", "{m,n}" and "{,}" as repetition and any other "{" as a literal.
  void repetition() {
    std::size_t scan = pos_;
    std::string low;
    std::string high;
    while (scan < pattern_.size() && is_ascii_digit(pattern_[scan])) low += static_cast<char>(pattern_[scan++]);
    const bool comma = scan < pattern_.size() && pattern_[scan] == ',';
    if (comma) {
      ++scan;
      while (scan < pattern_.size() && is_ascii_digit(pattern_[scan])) high += static_cast<char>(pattern_[scan++]);
    }
    if (scan >= pattern_.size() || pattern_[scan] != '}' || (!comma && low.empty())) {
      literal('{');
      return;
    }
    pos_ = scan + 1;
    out_ += "{" + (low.empty() ? std::string("0") : low) + (comma ? "," + high : std::string()) + "}";
  }

  std::u32string pattern_;
  std::size_t pos_ = 0;
  bool ignore_case_;
  std::string out_;
};

bool at_character_boundary(std::string_view text, std::size_t pos) {
  return pos == 0 || pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

}  // namespace

// The two forms of a pattern: one for valid UTF-8 text, matched without PCRE2 checking the text again on each
// call, and one for text with invalid bytes, which PCRE2 then treats as barriers that nothing matches (it
// checks the rest of the text on each call, so matching many times in such a text costs more). The second is
// compiled when a text first needs it: most never do, and a short-lived process pays for every compile.
struct CompiledPattern {
  using Compile = std::function<pcre2_code*(std::uint32_t extra_flags)>;
  CompiledPattern(pcre2_code* strict, Compile compile, pcre2_match_context* context)
      : strict(strict), context(context), compile_(std::move(compile)) {}
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;
  ~CompiledPattern() {
    pcre2_match_context_free(context);
    pcre2_code_free(tolerant_);
    pcre2_code_free(strict);
  }

  pcre2_code* tolerant() const {
    std::call_once(tolerant_once_, [&] { tolerant_ = compile_(PCRE2_MATCH_INVALID_UTF); });
    return tolerant_;
  }

  // The number of the named group; InvalidArgument for an unknown name.
  std::size_t group_index(std::string_view name) const {
    const std::string terminated(name);
    const int number = pcre2_substring_number_from_name(strict, reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
    if (number < 0) throw InvalidArgument("unknown group name " + terminated);
    return static_cast<std::size_t>(number);
  }

  pcre2_code* strict;
  pcre2_match_context* context;

 private:
  Compile compile_;
  mutable std::once_flag tolerant_once_;
  mutable pcre2_code* tolerant_ = nullptr;
};

// ---- Match ----

Match::Match(std::shared_ptr<const CompiledPattern> pattern, std::string_view text, std::vector<Span> spans)
    : pattern_(std::move(pattern)), text_(text), spans_(std::move(spans)) {}

bool Match::matched(std::size_t group) const { return start(group) != npos; }

std::size_t Match::start(std::size_t group) const {
  if (group >= spans_.size()) throw InvalidArgument("no such group");
  return spans_[group].start;
}

std::size_t Match::end(std::size_t group) const {
  if (group >= spans_.size()) throw InvalidArgument("no such group");
  return spans_[group].end;
}

std::string_view Match::group(std::size_t group) const {
  const std::size_t first = start(group);
  return first == npos ? std::string_view() : text_.substr(first, spans_[group].end - first);
}

std::string_view Match::group(std::string_view name) const { return group(group_index(name)); }

std::size_t Match::group_index(std::string_view name) const { return pattern_->group_index(name); }

// ---- RegexText ----

namespace {
bool strict_utf8(std::string_view text) { return is_valid_utf8(text); }
}  // namespace

RegexText::RegexText(std::string_view text) : RegexText(text, &strict_utf8) {}

// ---- Regex ----

Regex::Regex(std::string_view pattern, RegexOptions options) {
  const std::string translated = Translator(pattern, options.ignore_case).translate();

  // The compile context is shared by both forms and lives as long as the pattern may still compile one.
  const std::shared_ptr<pcre2_compile_context> compile_context(pcre2_compile_context_create(nullptr),
                                                               &pcre2_compile_context_free);
  if (!compile_context) throw std::bad_alloc();
  pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);

  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
  if (options.ignore_case) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  auto compile = [translated, flags, compile_context](std::uint32_t extra) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                     flags | extra, &error, &error_offset, compile_context.get());
    if (!code) throw InvalidArgument("bad regular expression: " + pcre2_message(error));
    return code;
  };
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> strict(compile(0), &pcre2_code_free);

  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (!context) throw std::bad_alloc();
  pcre2_set_match_limit(context, kMatchLimit);
  pcre2_set_heap_limit(context, kHeapLimitKib);
  pattern_ = std::make_shared<const CompiledPattern>(strict.release(), std::move(compile), context);
}

std::size_t Regex::group_count() const {
  std::uint32_t count = 0;
  pcre2_pattern_info(pattern_->strict, PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

MatchData new_match_data(const CompiledPattern& pattern) {
  MatchData data(pcre2_match_data_create_from_pattern(pattern.strict, nullptr));
  if (!data) throw std::bad_alloc();
  return data;
}

// One match attempt of pattern in text from pos, a position that ends the text, a character or an invalid
// byte.
std::optional<Match> run(const std::shared_ptr<const CompiledPattern>& pattern, const RegexText& subject,
                         std::size_t pos, unsigned match_options, const MatchData& data) {
  const std::string_view text = subject.text();
  pcre2_code* const code = subject.valid_utf8() ? pattern->strict : pattern->tolerant();
  if (subject.valid_utf8()) match_options |= PCRE2_NO_UTF_CHECK;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, match_options,
                             data.get(), pattern->context);
  switch (rc) {
    case PCRE2_ERROR_NOMATCH:
      return std::nullopt;
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_NOMEMORY:
      throw LimitExceeded("regular expression match exceeded its limits: " + pcre2_message(rc));
    default:
      if (rc < 0) throw Error("regular expression match failed: " + pcre2_message(rc));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  std::uint32_t group_count = 0;
  pcre2_pattern_info(pattern->strict, PCRE2_INFO_CAPTURECOUNT, &group_count);
  std::vector<Match::Span> spans(group_count + 1);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const bool set = ovector[2 * i] != PCRE2_UNSET;
    spans[i] = {set ? ovector[2 * i] : Match::npos, set ? ovector[2 * i + 1] : Match::npos};
  }
  return Match(pattern, text, std::move(spans));
}

// Visits the matches from the left as Python finds them: after an empty match the next one is searched
// from the same position but must not be empty there. limit 0 visits all.
template <typename Visit>
void for_each_match(const std::shared_ptr<const CompiledPattern>& pattern, std::string_view text,
                    std::size_t limit, Visit visit) {
  const RegexText subject(text);
  const MatchData data = new_match_data(*pattern);
  std::size_t pos = 0;
  unsigned options = 0;
  for (std::size_t count = 0; limit == 0 || count < limit; ++count) {
    std::optional<Match> found = run(pattern, subject, pos, options, data);
    if (!found) return;
    pos = found->end();
    options = found->start() == found->end() ? PCRE2_NOTEMPTY_ATSTART : 0;
    visit(*found);
  }
}

}  // namespace

namespace {

// A caller's starting position: only at a character boundary (a match's own end may also lie before a stray
// continuation byte of invalid text, which only for_each_match starts from).
void check_position(std::string_view text, std::size_t pos) {
  if (pos > text.size() || !at_character_boundary(text, pos)) {
    throw InvalidArgument("match position is not at a character boundary");
  }
}

}  // namespace

std::optional<Match> Regex::search(const RegexText& text, std::size_t pos) const {
  check_position(text.text(), pos);
  return run(pattern_, text, pos, 0, new_match_data(*pattern_));
}

std::optional<Match> Regex::match(const RegexText& text, std::size_t pos) const {
  check_position(text.text(), pos);
  return run(pattern_, text, pos, PCRE2_ANCHORED, new_match_data(*pattern_));
}

std::optional<Match> Regex::fullmatch(const RegexText& text, std::size_t pos) const {
  check_position(text.text(), pos);
  // PCRE2 takes the end of the valid run before an invalid byte for the end of the text; no match crosses
  // that byte, so none that starts before it can end at the end.
  std::optional<Match> found = run(pattern_, text, pos, PCRE2_ANCHORED | PCRE2_ENDANCHORED, new_match_data(*pattern_));
  if (found && found->end() != text.text().size()) return std::nullopt;
  return found;
}

std::vector<Match> Regex::finditer(std::string_view text) const {
  std::vector<Match> matches;
  for_each_match(pattern_, text, 0, [&matches](Match& found) { matches.push_back(std::move(found)); });
  return matches;
}

namespace {

// A parsed replacement template: literal pieces and group references, in order.
struct TemplatePiece {
  std::string literal;
  std::size_t group = Match::npos;  // npos for a literal piece
};

bool is_identifier(std::string_view name) {
  if (name.empty() || is_ascii_digit(static_cast<unsigned char>(name[0]))) return false;
  for (const char c : name) {
    if (!(is_ascii_letter(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) ||
          c == '_' || (static_cast<unsigned char>(c) & 0x80))) {
      return false;
    }
  }
  return true;
}

std::vector<TemplatePiece> parse_template(std::string_view replacement, std::size_t group_count,
                                          const CompiledPattern& pattern) {
  std::vector<TemplatePiece> pieces(1);
  const auto add_group = [&](std::size_t group) {
    if (group > group_count) throw InvalidArgument("invalid group reference " + std::to_string(group));
    pieces.push_back({std::string(), group});
    pieces.emplace_back();
  };
  const auto add_octal = [&](unsigned value) { append_utf8(pieces.back().literal, value); };
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t pos = 0; pos < replacement.size();) {
    const char c = replacement[pos++];
    if (c != '\\') {
      pieces.back().literal += c;
      continue;
    }
    if (pos >= replacement.size()) throw InvalidArgument("bad escape (end of pattern)");
    const char e = replacement[pos++];
    if (e == 'g') {
      const std::size_t close = replacement.find('>', pos);
      if (pos >= replacement.size() || replacement[pos] != '<') throw InvalidArgument("missing <");
      if (close == std::string_view::npos) throw InvalidArgument("missing >, unterminated name");
      const std::string_view name = replacement.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      if (is_identifier(name)) {
        add_group(pattern.group_index(name));
      } else if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos &&
                 name.size() < 10) {
        add_group(std::stoul(std::string(name)));
      } else {
        throw InvalidArgument("bad character in group name " + std::string(name));
      }
    } else if (e == '0') {
      unsigned value = 0;
      for (int i = 0; i < 2 && pos < replacement.size() && octal(replacement[pos]); ++i) {
        value = value * 8 + static_cast<unsigned>(replacement[pos++] - '0');
      }
      add_octal(value & 0xFF);
    } else if (is_ascii_digit(static_cast<unsigned char>(e))) {
      std::size_t group = static_cast<std::size_t>(e - '0');
      if (pos < replacement.size() && is_ascii_digit(static_cast<unsigned char>(replacement[pos]))) {
        const char second = replacement[pos++];
        if (octal(e) && octal(second) && pos < replacement.size() && octal(replacement[pos])) {
          const unsigned value = static_cast<unsigned>((e - '0') * 64 + (second - '0') * 8 + (replacement[pos++] - '0'));
          if (value > 0377) throw InvalidArgument("octal escape outside of range 0-0o377");
          add_octal(value);
          continue;
        }
        group = group * 10 + static_cast<std::size_t>(second - '0');
      }
      add_group(group);
    } else {
      static constexpr std::string_view kEscapes = "a\ab\bf\fn\nr\rt\tv\v\\\\";
      const std::size_t known = kEscapes.find(e);
      if (known != std::string_view::npos && known % 2 == 0) {
        pieces.back().literal += kEscapes[known + 1];
      } else if (is_ascii_letter(static_cast<unsigned char>(e))) {
        throw InvalidArgument(std::string("bad escape \\") + e);
      } else {
        pieces.back().literal += '\\';
        pieces.back().literal += e;
      }
    }
  }
  return pieces;
}

}  // namespace

std::string Regex::sub(std::string_view text, const std::function<std::string(const Match&)>& replace,
                       std::size_t count) const {
  std::string out;
  std::size_t last = 0;
  for_each_match(pattern_, text, count, [&](const Match& found) {
    out += text.substr(last, found.start() - last);
    out += replace(found);
    last = found.end();
  });
  out += text.substr(last);
  return out;
}

std::string Regex::sub(std::string_view text, std::string_view replacement, std::size_t count) const {
  const std::vector<TemplatePiece> pieces = parse_template(replacement, group_count(), *pattern_);
  return sub(
      text,
      [&pieces](const Match& found) {
        std::string expanded;
        for (const TemplatePiece& piece : pieces) {
          expanded += piece.group == Match::npos ? std::string_view(piece.literal) : found.group(piece.group);
        }
        return expanded;
      },
      count);
}

std::vector<std::string> Regex::split(std::string_view text, std::size_t maxsplit) const {
  if (group_count() != 0) throw InvalidArgument("split does not support capturing groups");
  std::vector<std::string> pieces;
  std::size_t last = 0;
  for_each_match(pattern_, text, maxsplit, [&](const Match& found) {
    pieces.emplace_back(text.substr(last, found.start() - last));
    last = found.end();
  });
  pieces.emplace_back(text.substr(last));
  return pieces;
}

}  // namespace pelmora::engine::text
