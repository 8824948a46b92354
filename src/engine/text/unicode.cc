#include "engine/text/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "engine/text/utf8.h"
#include "engine/text/whitespace.h"

namespace pelmora::engine::text {

namespace {

// The mapped text is held inline, so that the tables hold no pointer: they need no relocation when the
// module is loaded and stay in read-only pages, read from the file only where they are looked up.
struct CaseMapping {
  char32_t code;
  char mapped_text[8];  // the longest mapping has 6 bytes; a longer one does not compile
  std::string_view mapped() const { return mapped_text; }
};

// Every code point that str.upper changes, ascending.
constexpr CaseMapping kUpperCase[] = {
#include "engine/text/upper_case.inc"
};

// Every code point that str.lower changes, ascending.
constexpr CaseMapping kLowerCase[] = {
#include "engine/text/lower_case.inc"
};

// How a code point takes part in the final-sigma rule; code points in no range end its context.
enum class SigmaContext : unsigned char { kCaseIgnorable, kCased };

struct SigmaContextRange {
  char32_t first;
  char32_t last;
  SigmaContext context;
};

// The ranges of the case-ignorable and of the (other) cased code points, ascending.
constexpr SigmaContextRange kSigmaContext[] = {
#include "engine/text/final_sigma_context.inc"
};

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kSmallSigma = U'\u03C3';
constexpr char32_t kFinalSigma = U'\u03C2';

// Appends the mapping of c in table, or c itself when the table leaves it unchanged.
void append_mapped(std::string& out, std::span<const CaseMapping> table, char32_t c) {
  const auto entry = std::lower_bound(table.begin(), table.end(), c,
                                      [](const CaseMapping& e, char32_t code) { return e.code < code; });
  if (entry != table.end() && entry->code == c) {
    out += entry->mapped();
  } else {
    append_utf8(out, c);
  }
}

std::optional<SigmaContext> sigma_context(char32_t c) {
  const auto* range = std::lower_bound(std::begin(kSigmaContext), std::end(kSigmaContext), c,
                                       [](const SigmaContextRange& r, char32_t code) { return r.last < code; });
  if (range != std::end(kSigmaContext) && range->first <= c) return range->context;
  return std::nullopt;
}

// Whether the first code point from pos on that is not case-ignorable is cased; false at the end of text.
bool cased_letter_follows(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const std::optional<SigmaContext> context = sigma_context(decode_utf8(text, pos));
    if (context != SigmaContext::kCaseIgnorable) return context == SigmaContext::kCased;
  }
  return false;
}

// Runs one utf8proc transformation over text, which must be valid UTF-8.
std::string utf8proc_transform(std::string_view valid, int options) {
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t size =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                   static_cast<utf8proc_ssize_t>(valid.size()), &mapped, static_cast<utf8proc_option_t>(options));
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
  if (size < 0) throw std::bad_alloc();  // valid input leaves only running out of memory
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(size));
}

// One utf8proc transformation (NFKD or case folding) over text. An ASCII character is its own NFKD form, folds
// to its lower case and is a starter that no reordering crosses, so ASCII runs are copied (folded) here and only
// the runs between them go through utf8proc: most texts of the catalogue are mostly ASCII.
std::string transform(std::string_view text, int options) {
  std::string valid_copy;
  if (!is_valid_utf8(text)) {
    valid_copy = to_valid_utf8(text);
    text = valid_copy;
  }
  const bool fold = (options & UTF8PROC_CASEFOLD) != 0;
  auto is_ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = pos;
    if (is_ascii(text[pos])) {
      for (; end < text.size() && is_ascii(text[end]); ++end) {
        const char c = text[end];
        out += fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
    } else {
      while (end < text.size() && !is_ascii(text[end])) ++end;
      out += utf8proc_transform(text.substr(pos, end - pos), options);
    }
    pos = end;
  }
  return out;
}

// The part of text between the runs of code points that strip_it accepts at either end. Invalid bytes are
// never stripped.
template <typename Predicate>
std::string_view strip_if(std::string_view text, Predicate strip_it) {
  std::size_t begin = text.size();
  std::size_t end = text.size();
  bool kept_any = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    bool valid;
    const char32_t c = decode_utf8(text, pos, valid);
    if (!valid || !strip_it(c)) {
      if (!kept_any) begin = start;
      kept_any = true;
      end = pos;
    }
  }
  return text.substr(begin, end - begin);
}

}  // namespace

bool is_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  return std::any_of(std::begin(kWhitespaceRanges), std::end(kWhitespaceRanges),
                     [c](const CodeRange& range) { return range.first <= c && c <= range.last; });
}

bool is_word(char32_t c) {
  if (c == U'_') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::string_view strip(std::string_view text) { return strip_if(text, is_space); }

std::string_view strip(std::string_view text, std::string_view chars) {
  std::u32string set;
  for (std::size_t pos = 0; pos < chars.size();) set += decode_utf8(chars, pos);
  return strip_if(text, [&set](char32_t c) { return set.find(c) != std::u32string::npos; });
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    // ASCII white space is the tab to carriage return, the four separators U+001C..U+001F and the space.
    bool space;
    if (byte < 0x80) {
      ++pos;
      space = (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
    } else {
      // An invalid byte decodes to U+FFFD, which is not white space, so it stays inside its word.
      space = is_space(decode_utf8(text, pos));
    }
    if (space) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (const std::string_view word : split(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string nfkd(std::string_view text) {
  return transform(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);
}

std::string drop_combining_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {  // ASCII: never a combining mark
      out += text[pos++];
      continue;
    }
    const char32_t c = decode_utf8(text, pos);
    if (utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->combining_class == 0) append_utf8(out, c);
  }
  return out;
}

std::string casefold(std::string_view text) { return transform(text, UTF8PROC_CASEFOLD); }

// The comparison-key pieces of the code points from U+0080 up to kLatinKeyEnd (Latin-1 and the Latin
// Extended-A and -B blocks): each one's NFKD form without combining marks, case-folded, as the passes below
// make it, generated with the text inline so that the table needs no relocation.
constexpr char32_t kLatinKeyStart = 0x80;
constexpr char32_t kLatinKeyEnd = 0x250;
struct LatinKey {
  char piece[8];  // the longest piece has 5 bytes; a longer one does not compile
};
constexpr LatinKey kLatinKeys[] = {
#include "engine/text/latin_keys.inc"
};
static_assert(std::size(kLatinKeys) == kLatinKeyEnd - kLatinKeyStart);

std::string comparison_key(std::string_view text) {
  // ASCII text decomposes to itself, has no marks and folds to lower case: the common case of addresses and
  // plain titles skips the Unicode passes.
  // The key is made code point by code point: the marks that canonical reordering moves are all dropped, and
  // case folding needs no context. Latin text (below U+0250) takes each code point's piece from the table;
  // other text takes the passes.
  std::string key;
  key.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      key += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      ++pos;
      continue;
    }
    bool valid = true;
    const char32_t c = decode_utf8(text, pos, valid);
    if (!valid || c >= kLatinKeyEnd) return collapse_whitespace(casefold(drop_combining_marks(nfkd(text))));
    key += kLatinKeys[c - kLatinKeyStart].piece;
  }
  return collapse_whitespace(key);
}

std::string upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {  // ASCII upper-cases by itself
      out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      ++pos;
      continue;
    }
    append_mapped(out, kUpperCase, decode_utf8(text, pos));
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Whether the last code point so far that is not case-ignorable was cased: the context before a sigma.
  // Each sigma then looks ahead only up to the next such code point, so the whole pass stays linear.
  bool after_cased = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8(text, pos);
    if (c == kCapitalSigma) {
      append_utf8(out, after_cased && !cased_letter_follows(text, pos) ? kFinalSigma : kSmallSigma);
    } else {
      append_mapped(out, kLowerCase, c);
    }
    const std::optional<SigmaContext> context = sigma_context(c);
    if (context != SigmaContext::kCaseIgnorable) after_cased = context == SigmaContext::kCased;
  }
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) decode_utf8(text, pos);
  return count;
}

}  // namespace pelmora::engine::text
