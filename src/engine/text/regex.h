// Regular expressions written in the syntax of Python's re module, with its meaning on Unicode text, run by
// PCRE2 with match limits.
//
// Python's meaning: \s is exactly str.isspace; \d is any decimal digit (Nd); \w and \b are Unicode-aware;
// "." matches anything but a line feed; "$" matches at the end or before a final line feed; with
// ignore_case, letters compare as Python's re compares them (ı, İ, i and I are one letter, as ſ and s are);
// with multiline, "^" and "$" also match at each line feed, "^" after a final one too. Supported syntax:
// groups (capturing, (?:...), (?P<name>...), (?P=name), lookarounds), classes (a "]" right after "[" or "[^"
// is literal), \1 and the escapes \a \f \n \r \t \v \xhh \uhhhh \Uhhhhhhhh and octal ones, counted
// repetition as Python reads it ({,n} included; a "{" that starts no repetition is literal). Inline flags
// such as (?i) are refused: pass RegexOptions instead.
//
// Positions are byte offsets into UTF-8 text. Bytes that are not valid UTF-8 are never matched by any part
// of a pattern (a "." does not match them either) and no match spans them; sub and split copy them
// unchanged. (In such a text PCRE2 checks the bytes from each match position on again, so it is slower
// there.) Each call on a bare text checks the whole text once; a RegexText carries that check, so that a
// loop of positioned searches over one text pays for it once.
//
// A Regex is immutable once built and may be shared between threads. Each match stops with LimitExceeded
// when it needs more backtracking steps, depth or memory than the fixed bounds allow. A bad pattern or
// template, or a position that is not at a character boundary, is InvalidArgument.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::text {

struct CompiledPattern;

// One match: the spans of its groups in the text it was found in, which must outlive it.
class Match {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // The number of capturing groups of the pattern (group 0, the whole match, not counted).
  std::size_t group_count() const { return spans_.size() - 1; }
  // Whether group took part in the match.
  bool matched(std::size_t group) const;
  // The group's byte offsets in the text; npos for a group that did not take part.
  std::size_t start(std::size_t group = 0) const;
  std::size_t end(std::size_t group = 0) const;
  // The group's text; empty for a group that did not take part.
  std::string_view group(std::size_t group = 0) const;
  std::string_view group(std::string_view name) const;
  // The number of the named group; InvalidArgument when the pattern has no group of that name.
  std::size_t group_index(std::string_view name) const;

  struct Span {
    std::size_t start;
    std::size_t end;
  };
  // Made by Regex; the pattern is kept for the lookup of group names.
  Match(std::shared_ptr<const CompiledPattern> pattern, std::string_view text, std::vector<Span> spans);

 private:
  std::shared_ptr<const CompiledPattern> pattern_;
  std::string_view text_;
  std::vector<Span> spans_;
};

// A text to be matched, with its UTF-8 checked once when it is made. It refers to the text, which must
// outlive it and every match found in it.
class RegexText {
 public:
  explicit RegexText(std::string_view text);
  // The same with the check given: a seam through which tests count checks. check must answer as
  // is_valid_utf8 does (a text wrongly called valid would be matched without any check).
  using Check = bool (*)(std::string_view);
  RegexText(std::string_view text, Check check) : text_(text), valid_utf8_(check(text)) {}

  std::string_view text() const { return text_; }
  bool valid_utf8() const { return valid_utf8_; }

 private:
  std::string_view text_;
  bool valid_utf8_;
};

struct RegexOptions {
  bool ignore_case = false;
  bool multiline = false;
};

class Regex {
 public:
  explicit Regex(std::string_view pattern, RegexOptions options = {});

  // re.search: the leftmost match at or after pos.
  std::optional<Match> search(const RegexText& text, std::size_t pos = 0) const;
  std::optional<Match> search(std::string_view text, std::size_t pos = 0) const {
    return search(RegexText(text), pos);
  }
  // re.match: a match that starts at pos.
  std::optional<Match> match(const RegexText& text, std::size_t pos = 0) const;
  std::optional<Match> match(std::string_view text, std::size_t pos = 0) const {
    return match(RegexText(text), pos);
  }
  // re.fullmatch: a match that starts at pos and ends at the end of text.
  std::optional<Match> fullmatch(const RegexText& text, std::size_t pos = 0) const;
  std::optional<Match> fullmatch(std::string_view text, std::size_t pos = 0) const {
    return fullmatch(RegexText(text), pos);
  }
  // re.finditer: all non-overlapping matches from the left; an empty match may follow a non-empty one.
  std::vector<Match> finditer(std::string_view text) const;

  // re.sub with a template: \1 to \99, \g<n>, \g<name>, \\ and the escapes \a \b \f \n \r \t \v and octal
  // ones; a group that did not take part gives the empty text. count 0 replaces every match.
  std::string sub(std::string_view text, std::string_view replacement, std::size_t count = 0) const;
  // re.sub with a function that gives the replacement of each match.
  std::string sub(std::string_view text, const std::function<std::string(const Match&)>& replace,
                  std::size_t count = 0) const;
  // re.split without capturing groups (a pattern that has any is InvalidArgument): the pieces of text
  // between the matches; maxsplit 0 splits at every match.
  std::vector<std::string> split(std::string_view text, std::size_t maxsplit = 0) const;

  std::size_t group_count() const;

 private:
  std::shared_ptr<const CompiledPattern> pattern_;
};

}  // namespace pelmora::engine::text
