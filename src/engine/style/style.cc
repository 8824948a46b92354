#include "engine/style/style.h"

#include <algorithm>
#include <unordered_set>

#include "engine/text/regex.h"
#include "engine/text/unicode.h"

namespace pelmora::engine::style {

namespace {

using text::Regex;

// Compiled once; an engine Regex is immutable and may be shared between threads and interpreters.
const Regex& bold_tag() {
  static const Regex pattern(R"(\[/?B\])", {.ignore_case = true});
  return pattern;
}

const Regex& kept_run() {
  static const Regex pattern(
      R"(\[(?:/?(?:COLOR|I|LIGHT|UPPERCASE|LOWERCASE|CAPITALIZE)|CR|TABS)[^\]]*\]|https?://[^\s\[\]]+)",
      {.ignore_case = true});
  return pattern;
}

const Regex& quality_token() {
  static const Regex pattern(R"(\b(?:sd|hd|fhd|uhd|[248]k)\b)", {.ignore_case = true});
  return pattern;
}

const Regex& quality_fact() {
  static const Regex pattern(R"(\d{3,4}p|sd|hd|fhd|uhd|[248]k)", {.ignore_case = true});
  return pattern;
}

const Regex& resolution_tail() {
  static const Regex pattern(R"(\d{3,4}p|4k)", {.ignore_case = true});
  return pattern;
}

const Regex& language_word(std::size_t index) {
  static const std::array<Regex, 3> patterns = {
      Regex(R"(\bDublado\b)", {.ignore_case = true}),
      Regex(R"(\bLegendado\b)", {.ignore_case = true}),
      Regex(R"(\bNacional\b)", {.ignore_case = true}),
  };
  return patterns[index];
}

const Regex& bracketed_group() {
  static const Regex pattern(std::string(R"(\s*\()") + std::string(kLanguageGroup) + R"(\))",
                             {.ignore_case = true});
  return pattern;
}

const Regex& language_group() {
  static const Regex pattern(kLanguageGroup, {.ignore_case = true});
  return pattern;
}

const Regex& spaced_dash() {
  static const Regex pattern(R"(\s+[-–]\s+)");
  return pattern;
}

const Regex& count_only_plot() {
  static const Regex pattern(R"(\d+ (?:itens?|opções?) disponíveis(?: no conteúdo)?\.?)", {.ignore_case = true});
  return pattern;
}

constexpr std::string_view kBullet = " \u2022 ";

bool is_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string_view role_name(Role role) { return kPalette[static_cast<std::size_t>(role)].role; }
std::string_view color_of(Role role) { return kPalette[static_cast<std::size_t>(role)].color; }

std::optional<Role> role_named(std::string_view name) {
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    if (kPalette[i].role == name) return static_cast<Role>(i);
  }
  return std::nullopt;
}

std::optional<Role> menu_role(std::string_view kind) {
  for (const KindRole& entry : kMenuRoles) {
    if (entry.kind == kind) return entry.role;
  }
  return std::nullopt;
}

std::string colored(std::string_view text, Role role) {
  std::string result = "[COLOR ";
  result += color_of(role);
  result += ']';
  result += text;
  result += "[/COLOR]";
  return result;
}

std::string house_style(std::string_view text) {
  // Tags start with "[" and links hold "://": a text without either is upper-cased whole.
  std::string unbolded = text.find('[') != std::string_view::npos ? bold_tag().sub(text, "") : std::string(text);
  std::string result = "[B]";
  if (unbolded.find('[') == std::string::npos && unbolded.find("://") == std::string::npos) {
    result += text::upper(unbolded);
  } else {
    std::string_view whole = unbolded;
    std::size_t plain = 0;
    for (const text::Match& match : kept_run().finditer(whole)) {
      result += text::upper(whole.substr(plain, match.start() - plain));
      result += match.group();
      plain = match.end();
    }
    result += text::upper(whole.substr(plain));
  }
  result += "[/B]";
  return result;
}

std::string quality_label(std::string_view cleaned) {
  std::string spaced(cleaned);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return quality_token().sub(text::strip(spaced), [](const text::Match& match) { return text::upper(match.group()); });
}

Role fact_role(std::string_view text) {
  if (text == "Ao vivo") return Role::live;
  if (std::find(kLanguages.begin(), kLanguages.end(), text) != kLanguages.end()) return Role::accent;
  if (quality_fact().fullmatch(text)) return Role::highlight;
  return Role::muted;
}

std::string fact(std::string_view text) { return colored(house_style(text), fact_role(text)); }

void find_languages(std::string_view text, std::vector<std::string_view>& found) {
  if (text.empty()) return;
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (language_word(i).search(text)) found.push_back(kLanguages[i]);
  }
}

namespace {

// Steps shared by the label and the display title: the language groups and the trailing year, language and
// resolution parts peeled off the name; their words join parts.languages, a resolution may become the quality.
std::string peeled_title(ItemParts& parts, const TextRules& rules) {
  std::vector<std::string_view>& languages = parts.languages;
  auto take_group = [&](const text::Match& match) {
    find_languages(match.group(), languages);
    return std::string();
  };
  // A group needs its parenthesis and a part its dash; most names have neither.
  std::string title = parts.name.find('(') != std::string::npos ? bracketed_group().sub(parts.name, take_group)
                                                                 : parts.name;
  if (title.find('-') == std::string::npos && title.find("\u2013") == std::string::npos) {
    title = std::string(text::strip(rules.clean(title), " -\u2013"));
    return title.empty() ? parts.name : title;
  }
  std::vector<std::string> pieces = spaced_dash().split(title);
  while (pieces.size() >= 2) {
    std::string tail(text::strip(pieces.back()));
    if (!parts.year.empty() && tail == parts.year) {
      pieces.pop_back();
    } else if (auto group = language_group().fullmatch(tail)) {
      take_group(*group);
      pieces.pop_back();
    } else if (resolution_tail().fullmatch(tail) ||
               (!parts.quality.empty() && rules.key(tail) == rules.key(parts.quality))) {
      if (parts.quality.empty()) parts.quality = tail;
      pieces.pop_back();
    } else {
      break;
    }
  }
  title = std::string(text::strip(rules.clean(text::join(pieces, " - ")), " -\u2013"));
  return title.empty() ? parts.name : title;
}

}  // namespace

std::string display_title(ItemParts parts, const TextRules& rules) { return peeled_title(parts, rules); }

ItemLabel item_label(ItemParts parts, const TextRules& rules) {
  std::vector<std::string_view>& languages = parts.languages;
  std::string title = peeled_title(parts, rules);

  std::vector<std::string> candidates;
  if (parts.channel) candidates.push_back("Canal " + zero_filled(*parts.channel, 3));
  if (!parts.year.empty()) candidates.push_back(parts.year);
  if (parts.count) candidates.push_back(*parts.count);
  std::vector<std::string_view> seen_words;
  for (std::string_view word : languages) {
    if (std::find(seen_words.begin(), seen_words.end(), word) != seen_words.end()) continue;
    seen_words.push_back(word);
    candidates.emplace_back(word);
  }
  if (languages.empty() && !parts.language.empty()) candidates.push_back(parts.language);
  if (!parts.quality.empty()) candidates.push_back(parts.quality);

  std::string title_key = rules.key(title);
  std::unordered_set<std::string> seen;
  std::vector<std::string> facts;
  for (std::string& candidate : candidates) {
    std::string key = rules.key(candidate);
    if (seen.count(key) || title_key.find(key) != std::string::npos) continue;
    seen.insert(std::move(key));
    facts.push_back(std::move(candidate));
  }

  ItemLabel result;
  result.label = house_style(title);
  if (parts.role) result.label = colored(result.label, *parts.role);
  if (!facts.empty()) {
    std::string separator = colored(kBullet, Role::muted);
    result.label += ' ';
    for (std::size_t i = 0; i < facts.size(); ++i) {
      if (i) result.label += separator;
      result.label += fact(facts[i]);
    }
  }
  result.title = std::move(title);
  result.secondary = text::join(facts, kBullet);
  return result;
}

std::string zero_filled(std::string_view text, std::size_t width) {
  std::size_t length = text::length(text);
  if (length >= width) return std::string(text);
  std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  std::string result(text.substr(0, sign));
  result.append(width - length, '0');
  result += text.substr(sign);
  return result;
}

std::optional<std::string> shown_date(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  std::string_view moment = text.substr(0, 19);
  // YYYY-MM-DD HH:MM:SS
  for (std::size_t at : {4, 7}) {
    if (moment[at] != '-') return std::nullopt;
  }
  if (moment[10] != ' ' || moment[13] != ':' || moment[16] != ':') return std::nullopt;
  std::string_view year = moment.substr(0, 4), month = moment.substr(5, 2), day = moment.substr(8, 2);
  std::string_view hour = moment.substr(11, 2), minute = moment.substr(14, 2), second = moment.substr(17, 2);
  for (std::string_view digits : {year, month, day, hour, minute, second}) {
    if (!is_ascii_digits(digits)) return std::nullopt;
  }
  int y = number(year), m = number(month), d = number(day);
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  if (number(hour) > 23 || number(minute) > 59 || number(second) > 59) return std::nullopt;
  std::string shown;
  shown.append(day).append("/").append(month).append("/").append(year);
  shown.append(" \u00e0s ").append(hour).append(":").append(minute);
  return shown;
}

bool is_count_only_plot(std::string_view cleaned) {
  // The count comes first: a text that starts with an ASCII character other than a digit never matches.
  if (cleaned.empty() || (static_cast<unsigned char>(cleaned[0]) < 0x80 && (cleaned[0] < '0' || cleaned[0] > '9'))) {
    return false;
  }
  return count_only_plot().fullmatch(cleaned).has_value();
}

}  // namespace pelmora::engine::style
