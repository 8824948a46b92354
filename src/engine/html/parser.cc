// The tokenizer follows the lenient scanner of Python's html.parser as the tree builder of the catalogue
// rules drives it (character references handed over rather than converted, the whole page fed at once and
// then closed), and the tree builder follows that builder's stack of open elements. Both are loops over
// positions: nothing recurses, and every search that could fail repeatedly is memoised so that a page of
// unterminated constructs costs linear time.
#include "engine/html/parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/text/entities.h"
#include "engine/text/unicode.h"
#include "engine/text/utf8.h"

namespace pelmora::engine::html::detail {

std::uint32_t Tree::intern(std::string_view name) {
  auto it = name_ids.find(name);
  if (it != name_ids.end()) return it->second;
  auto id = static_cast<std::uint32_t>(names.size());
  names.emplace_back(name);
  NameInfo info;
  static constexpr std::array<std::string_view, 24> kVoidNames{
      "area", "base",  "br",    "col",   "embed", "hr",       "img",     "input",
      "keygen", "link", "menuitem", "meta", "param", "source", "track",  "wbr",
      "basefont", "bgsound", "command", "frame", "image", "isindex", "nextid", "spacer"};
  if (std::find(kVoidNames.begin(), kVoidNames.end(), name) != kVoidNames.end()) info.flags |= kVoid;
  if (name == "pre" || name == "textarea") info.flags |= kPreservesSpace;
  static constexpr std::array<std::pair<std::string_view, StringType>, 5> kContainers{{
      {"script", StringType::Script},
      {"style", StringType::Stylesheet},
      {"template", StringType::Template},
      {"rt", StringType::RubyText},
      {"rp", StringType::RubyParenthesis},
  }};
  for (const auto& [container, type] : kContainers)
    if (name == container) {
      info.flags |= kStringContainer;
      info.container_type = type;
    }
  name_info.push_back(info);
  name_ids.emplace(names.back(), id);
  return id;
}

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The start of the code point that ends just before position i (i > 0).
std::size_t previous_start(std::string_view text, std::size_t i) {
  std::size_t start = i - 1;
  while (start > 0 && i - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

// The length of the code point at position i.
std::size_t code_point_length(std::string_view text, std::size_t i) {
  if (static_cast<unsigned char>(text[i]) < 0x80) return 1;
  std::size_t end = i;
  text::decode_utf8(text, end);
  return end - i;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return is_ascii_letter(c) || is_digit(c); }

// Equality ignoring ASCII letter case; lower is lower-case ASCII.
bool ascii_iequals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    char c = text[k];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != lower[k]) return false;
  }
  return true;
}

// Multi-valued attributes per element, as the tree builder splits them into tokens.
bool is_list_attribute(std::string_view tag, std::string_view attribute) {
  if (attribute == "class" || attribute == "accesskey" || attribute == "dropzone") return true;
  if (tag == "a" || tag == "link") return attribute == "rel" || attribute == "rev";
  if (tag == "td" || tag == "th") return attribute == "headers";
  if (tag == "form") return attribute == "accept-charset";
  if (tag == "object") return attribute == "archive";
  if (tag == "area") return attribute == "rel";
  if (tag == "icon") return attribute == "sizes";
  if (tag == "iframe") return attribute == "sandbox";
  if (tag == "output") return attribute == "for";
  return false;
}

// str.lower of text that may hold lone surrogates: they have no case and are kept; lower-casing the
// pieces between them one by one is exact, since a surrogate also ends the context of a final sigma.
void append_unicode_lower(std::string& out, std::string_view text) {
  std::size_t piece = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    bool valid;
    char32_t c = text::decode_utf8(text, pos, valid, text::Surrogates::kAllowed);
    if (valid && text::is_surrogate(c)) {
      out += text::lower(text.substr(piece, at - piece));
      out.append(text.substr(at, pos - at));
      piece = pos;
    }
  }
  out += text::lower(text.substr(piece));
}

// Appends Python's str.lower of a name; names are nearly always ASCII.
void append_lower(std::string& out, std::string_view text) {
  std::size_t start = out.size();
  out.resize(start + text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    char c = text[k];
    if (static_cast<unsigned char>(c) >= 0x80) {
      out.resize(start);
      append_unicode_lower(out, text);
      return;
    }
    out[start + k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
}

std::string lower(std::string_view text) {
  std::string out;
  append_lower(out, text);
  return out;
}

// Python's white space among ASCII characters as a table, for the scanner's inner loops.
std::array<bool, 128> ascii_space_table() {
  std::array<bool, 128> spaces{};
  for (char32_t k = 0; k < 128; ++k) spaces[k] = text::is_space(k);
  return spaces;
}

// The leftmost match at or after a position, remembered: for a later query between the remembered query
// and the remembered match the answer is the same, so forward scans never repeat.
class SearchMemo {
 public:
  template <typename Search>
  std::pair<std::size_t, std::size_t> find(std::size_t from, Search&& search) {
    if (from_ != npos && from >= from_ && (start_ == npos || from <= start_)) return {start_, end_};
    auto [start, end] = search(from);
    from_ = from;
    start_ = start;
    end_ = end;
    return {start, end};
  }

 private:
  std::size_t from_ = npos, start_ = npos, end_ = npos;
};

// An attribute of the start tag being read, its name and value kept in a scratch buffer.
struct RawAttribute {
  Span name;
  Span value;
};

class TreeBuilder {
 public:
  explicit TreeBuilder(Tree& tree) : tree_(tree) {
    tree_.text.reserve(64);
    document_name_ = tree_.intern("[document]");
    NodeRecord root;
    root.kind = NodeKind::Document;
    root.name = document_name_;
    tree_.nodes.push_back(root);
    stack_.push_back(0);
  }

  void data(std::string_view text) {
    pending_.append(text);
    has_pending_ = true;
  }

  void start_tag(std::string_view raw_name, const std::vector<RawAttribute>& attributes, std::string_view scratch,
                 bool close_if_void) {
    std::uint32_t name = intern_lower(raw_name);
    end_data(StringType::Text);
    std::uint32_t id = append_node(NodeKind::Element);
    NodeRecord& node = tree_.nodes[id];
    node.name = name;
    node.first_attribute = static_cast<std::uint32_t>(tree_.attributes.size());
    node.attribute_count = static_cast<std::uint32_t>(attributes.size());
    std::string_view tag = tree_.name(name);
    for (const RawAttribute& raw : attributes) {
      std::string_view attribute = scratch.substr(raw.name.offset, raw.name.length);
      AttributeRecord record;
      record.name = tree_.intern(attribute);
      record.value = store(scratch.substr(raw.value.offset, raw.value.length));
      if (is_list_attribute(tag, attribute)) {
        record.is_list = true;
        record.first_token = static_cast<std::uint32_t>(tree_.tokens.size());
        split_tokens(record.value);
        record.token_count = static_cast<std::uint32_t>(tree_.tokens.size()) - record.first_token;
      }
      tree_.attributes.push_back(record);
    }
    push(id);
    if (close_if_void && (tree_.name_info[name].flags & kVoid) != 0) {
      end_tag_name(name);
      ++already_closed(name);
    }
  }

  void end_tag(std::string_view raw_name, bool check_already_closed) {
    std::uint32_t name = intern_lower(raw_name);
    if (check_already_closed && already_closed(name) > 0) {
      --already_closed(name);  // the end tag of a void element that was closed at its start
      return;
    }
    end_tag_name(name);
  }

  // Comments, declarations and the like: a string of their own class, flushing text before them.
  void special(std::string_view text, StringType type) {
    end_data(StringType::Text);
    data(text);
    end_data(type);
  }

  void finish() {
    end_data(StringType::Text);
    while (stack_.size() > 1) pop();
    tree_.nodes[0].end = static_cast<std::uint32_t>(tree_.nodes.size());
  }

 private:
  std::uint32_t intern_lower(std::string_view raw_name) {
    lowered_.clear();
    append_lower(lowered_, raw_name);
    return tree_.intern(lowered_);
  }

  std::uint32_t append_node(NodeKind kind) {
    auto id = static_cast<std::uint32_t>(tree_.nodes.size());
    std::uint32_t parent = stack_.back();
    NodeRecord record;
    record.kind = kind;
    record.parent = parent;
    record.end = id + 1;
    NodeRecord& p = tree_.nodes[parent];
    record.previous_sibling = p.last_child;
    if (p.last_child != kNone) {
      tree_.nodes[p.last_child].next_sibling = id;
    } else {
      p.first_child = id;
    }
    p.last_child = id;
    tree_.nodes.push_back(record);
    return id;
  }

  Span store(std::string_view text) {
    Span span{static_cast<std::uint32_t>(tree_.text.size()), static_cast<std::uint32_t>(text.size())};
    tree_.text.append(text);
    return span;
  }

  void split_tokens(Span value) {
    std::string_view text = tree_.view(value);
    for (std::string_view token : text::split(text)) {
      auto start = static_cast<std::uint32_t>(token.data() - text.data());
      tree_.tokens.push_back({value.offset + start, static_cast<std::uint32_t>(token.size())});
    }
  }

  void end_data(StringType type) {
    if (!has_pending_) return;
    has_pending_ = false;
    if (preserving_space_ == 0 &&
        std::all_of(pending_.begin(), pending_.end(),
                    [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r'; })) {
      // A string of ASCII white space alone reads as one newline or one blank.
      pending_.assign(1, pending_.find('\n') != std::string::npos ? '\n' : ' ');
    }
    if (type == StringType::Text && !containers_.empty()) type = containers_.back();
    std::uint32_t id = append_node(NodeKind::String);
    Span text = store(pending_);
    NodeRecord& node = tree_.nodes[id];
    node.text = text;
    node.string_type = type;
    pending_.clear();
  }

  void push(std::uint32_t id) {
    stack_.push_back(id);
    std::uint32_t name = tree_.nodes[id].name;
    if (open_.size() <= name) open_.resize(name + 1, 0);
    ++open_[name];
    const NameInfo& info = tree_.name_info[name];
    if (info.flags & kPreservesSpace) ++preserving_space_;
    if (info.flags & kStringContainer) containers_.push_back(info.container_type);
  }

  void pop() {
    std::uint32_t id = stack_.back();
    stack_.pop_back();
    NodeRecord& node = tree_.nodes[id];
    --open_[node.name];
    const NameInfo& info = tree_.name_info[node.name];
    if (info.flags & kPreservesSpace) --preserving_space_;
    if (info.flags & kStringContainer) containers_.pop_back();
    node.end = static_cast<std::uint32_t>(tree_.nodes.size());
  }

  // Closes the nearest open element of this name and everything opened after it; nothing when none is open.
  void end_tag_name(std::uint32_t name) {
    end_data(StringType::Text);
    if (name == document_name_ || name >= open_.size() || open_[name] == 0) return;
    while (stack_.size() > 1) {
      bool found = tree_.nodes[stack_.back()].name == name;
      pop();
      if (found) break;
    }
  }

  std::uint32_t& already_closed(std::uint32_t name) {
    if (already_closed_.size() <= name) already_closed_.resize(name + 1, 0);
    return already_closed_[name];
  }

  Tree& tree_;
  std::uint32_t document_name_ = 0;
  std::vector<std::uint32_t> stack_;           // open elements, the document first
  std::vector<std::uint32_t> open_;            // open elements per name
  std::vector<std::uint32_t> already_closed_;  // void elements per name whose end tag is still to come
  std::vector<StringType> containers_;         // classes of the open string containers
  int preserving_space_ = 0;
  std::string pending_;
  bool has_pending_ = false;
  std::string lowered_;
};

class Tokenizer {
 public:
  Tokenizer(std::string_view raw, TreeBuilder& out)
      : raw_(raw), n_(raw.size()), out_(out), ascii_space_(ascii_space_table()) {}

  void run() {
    std::size_t rest = goahead(0, false);  // the page fed at once
    goahead(rest, true);                   // then closed
    out_.finish();
  }

 private:
  // --- character classes of the scanner (white space is Python's, for any code point) ---
  std::size_t space_length(std::size_t i) const {
    unsigned char b = static_cast<unsigned char>(raw_[i]);
    if (b < 0x80) return ascii_space_[b] ? 1 : 0;
    std::size_t end = i;
    return text::is_space(text::decode_utf8(raw_, end)) ? end - i : 0;
  }
  std::size_t skip_spaces(std::size_t i) const {
    while (i < n_) {
      std::size_t length = space_length(i);
      if (length == 0) break;
      i += length;
    }
    return i;
  }
  // (?:\s|/(?!>))* by default, [\s/]* with SlashBeforeClose::skipped: html.parser's two forms of the run
  // of blanks and slashes between a tag's name and attributes.
  enum class SlashBeforeClose { kept, skipped };
  std::size_t skip_spaces_and_slashes(std::size_t i, SlashBeforeClose slash = SlashBeforeClose::kept) const {
    while (i < n_) {
      if (raw_[i] == '/') {
        if (slash == SlashBeforeClose::kept && i + 1 < n_ && raw_[i + 1] == '>') break;
        ++i;
        continue;
      }
      std::size_t length = space_length(i);
      if (length == 0) break;
      i += length;
    }
    return i;
  }
  // [a-zA-Z][^\t\n\r\f />\x00]* from a letter
  std::size_t scan_tag_name(std::size_t i) const {
    ++i;
    while (i < n_) {
      char c = raw_[i];
      if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ' ' || c == '/' || c == '>' || c == '\0') break;
      ++i;
    }
    return i;
  }
  // The lookbehind (?<=['"\s/]) of an attribute name.
  bool attribute_may_start(std::size_t i) const {
    std::size_t previous = previous_start(raw_, i);
    char c = raw_[previous];
    return c == '\'' || c == '"' || c == '/' || space_length(previous) > 0;
  }
  // [^\s/>][^\s/=>]* ; npos when no name starts here
  std::size_t scan_attribute_name(std::size_t i) const {
    if (i >= n_ || raw_[i] == '/' || raw_[i] == '>' || space_length(i) > 0) return npos;
    i += code_point_length(raw_, i);
    while (i < n_) {
      char c = raw_[i];
      if (c == '/' || c == '=' || c == '>') break;
      std::size_t length = space_length(i);
      if (length > 0) break;
      i += code_point_length(raw_, i);
    }
    return i;
  }
  // [^>\s]*
  std::size_t scan_bare_value(std::size_t i) const {
    while (i < n_ && raw_[i] != '>' && space_length(i) == 0) i += code_point_length(raw_, i);
    return i;
  }

  struct ValueMatch {
    std::size_t end = npos;  // npos: the value part did not match
    std::size_t value_begin = 0, value_end = 0;
  };
  // \s*=+\s*('[^']*'|"[^"]*"|(?!['"])[^>\s]*) with the regular expression's order of retreat.
  ValueMatch match_value(std::size_t i) {
    std::size_t equals = skip_spaces(i);
    if (equals >= n_ || raw_[equals] != '=') return {};
    std::size_t after = equals;
    while (after < n_ && raw_[after] == '=') ++after;
    std::size_t value = skip_spaces(after);
    if (value < n_ && (raw_[value] == '\'' || raw_[value] == '"')) {
      std::size_t close = find_char(raw_[value], value + 1);
      if (close != npos) return {close + 1, value, close + 1};
      if (value > after) {  // give back one white-space character: an empty bare value before it
        std::size_t at = previous_start(raw_, value);
        return {at, at, at};
      }
      if (after - equals >= 2) {  // give back one "=": a bare value that starts with it
        std::size_t end = scan_bare_value(after - 1);
        return {end, after - 1, end};
      }
      return {};
    }
    std::size_t end = scan_bare_value(value);
    return {end, value, end};
  }

  std::size_t find_char(char c, std::size_t from) {
    SearchMemo& memo = c == '>' ? gt_memo_ : c == '<' ? lt_memo_ : c == ';' ? semicolon_memo_
                       : c == '"' ? double_quote_memo_ : single_quote_memo_;
    return memo
        .find(from, [&](std::size_t at) {
          std::size_t found = raw_.find(c, at);
          return std::pair{found, found == npos ? npos : found + 1};
        })
        .first;
  }

  // --- the main loop ---
  std::size_t goahead(std::size_t i, bool end) {
    while (i < n_) {
      std::size_t j;
      if (!cdata_element_.empty()) {
        j = find_cdata_end(i);
        if (j == npos) break;  // the rest of an unclosed script or style is dropped
      } else {
        j = raw_.find_first_of("<&", i);
        if (j == npos) j = n_;
      }
      if (i < j) out_.data(raw_.substr(i, j - i));
      i = j;
      if (i == n_) break;
      if (raw_[i] == '<') {
        long k;
        if (i + 1 < n_ && is_ascii_letter(raw_[i + 1])) {
          k = parse_start_tag(i);
        } else if (starts_with(i, "</")) {
          k = parse_end_tag(i);
        } else if (starts_with(i, "<!--")) {
          k = parse_comment(i);
        } else if (starts_with(i, "<?")) {
          k = parse_to_close(i, StringType::ProcessingInstruction);
        } else if (starts_with(i, "<!")) {
          k = parse_declaration(i);
        } else if (i + 1 < n_) {
          out_.data("<");
          k = static_cast<long>(i + 1);
        } else {
          break;
        }
        if (k == kRejected || (k < 0 && end)) {
          k = incomplete_as_data(i);
        } else if (k < 0) {
          break;
        }
        i = static_cast<std::size_t>(k);
      } else if (starts_with(i, "&#")) {
        std::size_t match_end = match_charref(i);
        if (match_end != npos) {
          out_.data(charref(raw_.substr(i + 2, match_end - 1 - (i + 2))));
          i = raw_[match_end - 1] == ';' ? match_end : match_end - 1;
          continue;
        }
        if (find_char(';', i) != npos) {  // gives up on "&#" and leaves the rest to the next pass
          out_.data("&#");
          i += 2;
        }
        break;
      } else {
        std::size_t name_end = match_entityref(i);
        if (name_end != npos) {
          std::string_view name = raw_.substr(i + 1, name_end - (i + 1));
          if (auto value = text::named_reference(name)) {
            out_.data(*value);
          } else {
            out_.data("&");
            out_.data(name);
          }
          i = raw_[name_end] == ';' ? name_end + 1 : name_end;
          continue;
        }
        if (i + 1 < n_ && (is_ascii_letter(raw_[i + 1]) || raw_[i + 1] == '#')) {
          if (end && i + 2 == n_) ++i;  // "&x" ending the page: the "&" is lost
          break;
        }
        if (i + 1 < n_) {
          out_.data("&");
          ++i;
        } else {
          break;
        }
      }
    }
    if (end && i < n_ && cdata_element_.empty()) {
      out_.data(raw_.substr(i));
      i = n_;
    }
    return i;
  }

  static constexpr long kRejected = -2;  // a construct the scanner cannot read: taken as text

  // An unterminated construct at the end of the page is text up to the next ">" (or "<").
  long incomplete_as_data(std::size_t i) {
    std::size_t k = find_char('>', i + 1);
    if (k == npos) {
      k = find_char('<', i + 1);
      if (k == npos) k = i + 1;
    } else {
      k += 1;
    }
    out_.data(raw_.substr(i, k - i));
    return static_cast<long>(k);
  }

  bool starts_with(std::size_t i, std::string_view prefix) const { return raw_.substr(i).starts_with(prefix); }

  // &#(?:[0-9]+|[xX][0-9a-fA-F]+)[^0-9a-fA-F] ; the end of the match or npos
  std::size_t match_charref(std::size_t i) const {
    std::size_t p = i + 2;
    if (p < n_ && is_digit(raw_[p])) {
      while (p < n_ && is_digit(raw_[p])) ++p;
    } else if (p + 1 < n_ && (raw_[p] == 'x' || raw_[p] == 'X') && is_hex(raw_[p + 1])) {
      p += 1;
      while (p < n_ && is_hex(raw_[p])) ++p;
    } else {
      return npos;
    }
    if (p >= n_ || is_hex(raw_[p])) return npos;
    return p + 1;
  }

  // &([a-zA-Z][-.a-zA-Z0-9]*)[^a-zA-Z0-9] ; the end of the name or npos
  std::size_t match_entityref(std::size_t i) const {
    std::size_t p = i + 1;
    if (p >= n_ || !is_ascii_letter(raw_[p])) return npos;
    ++p;
    while (p < n_ && (is_alnum(raw_[p]) || raw_[p] == '-' || raw_[p] == '.')) ++p;
    if (p < n_) return p;  // the character after the name is never a letter or digit
    // The name runs to the end of the page: it may end before its last "-" or ".".
    for (std::size_t q = n_ - 1; q > i + 1; --q)
      if (raw_[q] == '-' || raw_[q] == '.') return q;
    return npos;
  }

  // A numeric reference as the tree builder reads it: below 256 through windows-1252 where that maps,
  // beyond the Unicode range U+FFFD.
  static std::string charref(std::string_view digits) {
    std::uint64_t value = 0;
    bool hex = digits[0] == 'x' || digits[0] == 'X';
    for (char c : hex ? digits.substr(1) : digits) {
      int digit = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
      value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    static constexpr std::array<char16_t, 32> kWindows1252{
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // A surrogate becomes U+FFFD too: alone it is no character, and no UTF-8 text can carry it.
    char32_t c = value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF) ? 0xFFFD : static_cast<char32_t>(value);
    if (c >= 0x80 && c < 0xA0) c = kWindows1252[c - 0x80];
    std::string out;
    text::append_utf8(out, c);
    return out;
  }

  // The end tag of the open script or style element: </\s*name\s*> in any letter case.
  std::size_t find_cdata_end(std::size_t from) {
    return cdata_memo_
        .find(from,
              [&](std::size_t at) -> std::pair<std::size_t, std::size_t> {
                while (true) {
                  std::size_t start = raw_.find("</", at);
                  if (start == npos) return {npos, npos};
                  std::size_t p = skip_spaces(start + 2);
                  bool same = p + cdata_element_.size() <= n_;
                  for (std::size_t k = 0; same && k < cdata_element_.size(); ++k)
                    same = (raw_[p + k] | 0x20) == cdata_element_[k];
                  if (same) {
                    std::size_t q = skip_spaces(p + cdata_element_.size());
                    if (q < n_ && raw_[q] == '>') return {start, q + 1};
                  }
                  at = start + 1;
                }
              })
        .first;
  }

  long parse_start_tag(std::size_t i) {
    long end_position = whole_start_tag_end(i);
    if (end_position < 0) return end_position;
    auto endpos = static_cast<std::size_t>(end_position);
    std::size_t name_end = scan_tag_name(i + 1);
    std::string_view name = raw_.substr(i + 1, name_end - (i + 1));
    std::size_t k = skip_spaces_and_slashes(name_end);
    attributes_.clear();
    attribute_positions_.clear();
    scratch_.clear();
    while (k < endpos) {
      if (!attribute_may_start(k)) break;
      std::size_t attribute_end = scan_attribute_name(k);
      if (attribute_end == npos) break;
      RawAttribute attribute;
      attribute.name.offset = static_cast<std::uint32_t>(scratch_.size());
      append_lower(scratch_, raw_.substr(k, attribute_end - k));
      attribute.name.length = static_cast<std::uint32_t>(scratch_.size()) - attribute.name.offset;
      attribute.value.offset = static_cast<std::uint32_t>(scratch_.size());
      ValueMatch value = match_value(attribute_end);
      std::size_t next = attribute_end;
      if (value.end != npos) {
        std::string_view text = raw_.substr(value.value_begin, value.value_end - value.value_begin);
        if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front())
          text = text.substr(1, text.size() - 2);
        if (text.find('&') == npos) {
          scratch_.append(text);
        } else {
          scratch_ += text::html_unescape(text);
        }
        next = value.end;
      }
      attribute.value.length = static_cast<std::uint32_t>(scratch_.size()) - attribute.value.offset;
      add_attribute(attribute);
      k = skip_spaces_and_slashes(next);
    }
    std::string_view rest = k < endpos ? raw_.substr(k, endpos - k) : std::string_view();
    rest = text::strip(rest);
    if (rest != ">" && rest != "/>") {
      out_.data(raw_.substr(i, endpos - i));
      return static_cast<long>(endpos);
    }
    if (rest == "/>") {
      out_.start_tag(name, attributes_, scratch_, false);
      out_.end_tag(name, true);
    } else {
      out_.start_tag(name, attributes_, scratch_, true);
      std::string lowered = lower(name);
      if (lowered == "script" || lowered == "style") {
        cdata_element_ = lowered;
        cdata_memo_ = SearchMemo();  // the memo belongs to one end tag name
      }
    }
    return static_cast<long>(endpos);
  }

  // A repeated attribute keeps its place and the last value. A few attributes are searched in place; past
  // that the names are indexed, so that a tag of any number of attributes reads in linear time.
  void add_attribute(const RawAttribute& attribute) {
    auto name = [&](const RawAttribute& a) { return std::string_view(scratch_).substr(a.name.offset, a.name.length); };
    if (attributes_.size() < kAttributesSearchedInPlace) {
      for (RawAttribute& existing : attributes_)
        if (name(existing) == name(attribute)) {
          existing.value = attribute.value;
          return;
        }
    } else {
      if (attribute_positions_.empty())
        for (std::size_t k = 0; k < attributes_.size(); ++k) attribute_positions_.emplace(name(attributes_[k]), k);
      auto [found, added] = attribute_positions_.emplace(name(attribute), attributes_.size());
      if (!added) {
        attributes_[found->second].value = attribute.value;
        return;
      }
    }
    attributes_.push_back(attribute);
  }

  // Where a complete start tag ends, or -1 when it may be incomplete.
  // The scan of the attributes from a position always ends at the same place, so once a start tag has
  // been found incomplete (and its text will be read again from the next "<"), every position the scan
  // passes is remembered with that end: no stretch of the page is scanned twice.
  long whole_start_tag_end(std::size_t i) {
    std::size_t j = skip_spaces_and_slashes(scan_tag_name(i + 1), SlashBeforeClose::skipped);
    passed_.clear();
    while (true) {
      if (!scan_ends_.empty() && scan_ends_[j] != 0) {
        j = scan_ends_[j] - 1;
        break;
      }
      passed_.push_back(j);
      if (j >= n_ || !attribute_may_start(j)) break;
      std::size_t name_end = scan_attribute_name(j);
      if (name_end == npos) break;
      j = name_end;
      ValueMatch value = match_value(j);
      if (value.end != npos) j = skip_spaces(value.end);
      j = skip_spaces_and_slashes(j);
    }
    long end = tag_end_after_attributes(i, skip_spaces(j));
    if (end < 0 && scan_ends_.empty()) scan_ends_.assign(n_ + 1, 0);
    if (!scan_ends_.empty())
      for (std::size_t position : passed_) scan_ends_[position] = static_cast<std::uint32_t>(j + 1);
    return end;
  }

  long tag_end_after_attributes(std::size_t i, std::size_t j) const {
    if (j >= n_) return -1;
    char next = raw_[j];
    if (next == '>') return static_cast<long>(j + 1);
    if (next == '/') return starts_with(j, "/>") ? static_cast<long>(j + 2) : -1;
    if (is_ascii_letter(next) || next == '=' || next == '/') return -1;
    return static_cast<long>(j > i ? j : i + 1);
  }

  long parse_end_tag(std::size_t i) {
    std::size_t gt = find_char('>', i + 1);
    if (gt == npos) return -1;
    std::size_t gtpos = gt + 1;
    // </\s*([a-zA-Z][-.a-zA-Z0-9:_]*)\s*>
    std::size_t p = skip_spaces(i + 2);
    std::size_t name_end = npos;
    if (p < n_ && is_ascii_letter(raw_[p])) {
      std::size_t q = p + 1;
      while (q < n_ && (is_alnum(raw_[q]) || raw_[q] == '-' || raw_[q] == '.' || raw_[q] == ':' || raw_[q] == '_'))
        ++q;
      std::size_t r = skip_spaces(q);
      if (r < n_ && raw_[r] == '>') name_end = q;
    }
    if (name_end == npos) {
      if (!cdata_element_.empty()) {
        out_.data(raw_.substr(i, gtpos - i));
        return static_cast<long>(gtpos);
      }
      if (i + 2 < n_ && is_ascii_letter(raw_[i + 2])) {
        std::size_t tag_end = scan_tag_name(i + 2);
        std::size_t after = skip_spaces_and_slashes(tag_end);
        std::size_t close = raw_.find('>', after);
        out_.end_tag(raw_.substr(i + 2, tag_end - (i + 2)), true);
        return static_cast<long>(close + 1);
      }
      if (starts_with(i, "</>")) return static_cast<long>(i + 3);
      return parse_to_close(i, StringType::Comment);
    }
    std::string element = lower(raw_.substr(p, name_end - p));
    if (!cdata_element_.empty() && element != cdata_element_) {
      out_.data(raw_.substr(i, gtpos - i));
      return static_cast<long>(gtpos);
    }
    out_.end_tag(element, true);
    cdata_element_.clear();
    return static_cast<long>(gtpos);
  }

  // <?...> and the bogus comments <!...> and </...>: what follows the two opening characters up to the
  // next '>', as one string of type.
  long parse_to_close(std::size_t i, StringType type) {
    std::size_t close = find_char('>', i + 2);
    if (close == npos) return -1;
    out_.special(raw_.substr(i + 2, close - (i + 2)), type);
    return static_cast<long>(close + 1);
  }

  long parse_comment(std::size_t i) {
    // --\s*>
    auto [start, end] = comment_memo_.find(i + 4, [&](std::size_t at) -> std::pair<std::size_t, std::size_t> {
      while (true) {
        std::size_t dashes = raw_.find("--", at);
        if (dashes == npos) return {npos, npos};
        std::size_t q = skip_spaces(dashes + 2);
        if (q < n_ && raw_[q] == '>') return {dashes, q + 1};
        at = dashes + 1;
      }
    });
    if (start == npos) return -1;
    out_.special(raw_.substr(i + 4, start - (i + 4)), StringType::Comment);
    return static_cast<long>(end);
  }

  long parse_declaration(std::size_t i) {
    if (starts_with(i, "<![")) return parse_marked_section(i);
    if (ascii_iequals(raw_.substr(i, 9), "<!doctype")) {
      std::size_t close = find_char('>', i + 9);
      if (close == npos) return -1;
      // The builder drops the first eight characters, "DOCTYPE ", whatever they are.
      std::string_view text = raw_.substr(i + 2, close - (i + 2));
      std::size_t skip = text.size() > 7 ? 7 + code_point_length(text, 7) : text.size();
      out_.special(text.substr(skip), StringType::Doctype);
      return static_cast<long>(close + 1);
    }
    return parse_to_close(i, StringType::Comment);
  }

  // <![keyword ... ]]> or, for the conditional keywords, <![keyword ... ]>
  long parse_marked_section(std::size_t i) {
    std::size_t j = i + 3;
    if (j >= n_) return -1;
    if (!is_ascii_letter(raw_[j])) return kRejected;
    std::size_t q = j + 1;
    while (q < n_ && (is_alnum(raw_[q]) || raw_[q] == '-' || raw_[q] == '_' || raw_[q] == '.')) ++q;
    if (skip_spaces(q) >= n_) return -1;
    std::string keyword = lower(raw_.substr(j, q - j));
    bool standard = keyword == "temp" || keyword == "cdata" || keyword == "ignore" || keyword == "include" ||
                    keyword == "rcdata";
    bool conditional = keyword == "if" || keyword == "else" || keyword == "endif";
    if (!standard && !conditional) return kRejected;
    SearchMemo& memo = standard ? section_memo_ : conditional_memo_;
    auto [start, end] = memo.find(i + 3, [&](std::size_t at) -> std::pair<std::size_t, std::size_t> {
      while (true) {
        std::size_t bracket = raw_.find(']', at);
        if (bracket == npos) return {npos, npos};
        std::size_t p = skip_spaces(bracket + 1);
        if (standard) {
          if (p < n_ && raw_[p] == ']') {
            std::size_t r = skip_spaces(p + 1);
            if (r < n_ && raw_[r] == '>') return {bracket, r + 1};
          }
        } else if (p < n_ && raw_[p] == '>') {
          return {bracket, p + 1};
        }
        at = bracket + 1;
      }
    });
    if (start == npos) return -1;
    std::string_view text = raw_.substr(i + 3, start - (i + 3));
    if (ascii_iequals(text.substr(0, 6), "cdata[")) {
      out_.special(text.substr(6), StringType::CData);
    } else {
      out_.special(text, StringType::Declaration);
    }
    return static_cast<long>(end);
  }

  std::string_view raw_;
  std::size_t n_;
  TreeBuilder& out_;
  const std::array<bool, 128> ascii_space_;
  std::string cdata_element_;  // "script" or "style" while inside one
  std::vector<RawAttribute> attributes_;
  std::string scratch_;  // names and values of attributes_
  static constexpr std::size_t kAttributesSearchedInPlace = 16;
  std::unordered_map<std::string, std::size_t> attribute_positions_;  // name: position in attributes_, past 16
  std::vector<std::size_t> passed_;
  std::vector<std::uint32_t> scan_ends_;  // position + 1 where the attribute scan from a position ends
  SearchMemo gt_memo_, lt_memo_, semicolon_memo_, double_quote_memo_, single_quote_memo_;
  SearchMemo cdata_memo_, comment_memo_, section_memo_, conditional_memo_;
};

}  // namespace

std::unique_ptr<Tree> build_tree(std::string_view text) {
  auto tree = std::make_unique<Tree>();
  tree->nodes.reserve(text.size() / 16 + 16);
  tree->text.reserve(text.size() / 2 + 16);
  TreeBuilder builder(*tree);
  Tokenizer tokenizer(text, builder);
  tokenizer.run();
  return tree;
}

}  // namespace pelmora::engine::html::detail
