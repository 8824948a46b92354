// The house style of every text the add-on shows: bold capitals with Kodi's formatting tags and web links
// kept as written, colours by role from one palette, the labels of catalogue items with their facts, and
// the date form of the information text. Texts are UTF-8; the rules are pure functions.
//
// Any thread may call these functions. The regular-expression rules stop with engine::LimitExceeded on a
// pathological text, as the regex engine does; nothing else fails.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::style {

enum class Role { text, muted, accent, highlight, live };

struct RoleColor {
  std::string_view role;
  std::string_view color;  // eight upper-case hexadecimal ARGB digits
};
inline constexpr std::array<RoleColor, 5> kPalette = {{
    {"text", "FFF1F5F9"},
    {"muted", "FF94A3B8"},
    {"accent", "FF38BDF8"},
    {"highlight", "FFFBBF24"},
    {"live", "FF4ADE80"},
}};

struct KindRole {
  std::string_view kind;
  Role role;
};
// The colour of an entry's label by the entry's kind.
inline constexpr std::array<KindRole, 8> kMenuRoles = {{
    {"settings", Role::accent},
    {"update", Role::highlight},
    {"information", Role::accent},
    {"search", Role::accent},
    {"featured", Role::highlight},
    {"tv", Role::live},
    {"category", Role::accent},
    {"next", Role::muted},
}};

inline constexpr std::array<std::string_view, 3> kLanguages = {"Dublado", "Legendado", "Nacional"};
// One or more language words separated by "/" or ","; no capturing group, matched ignoring case.
inline constexpr std::string_view kLanguageGroup =
    R"((?:Dublado|Legendado|Nacional)(?:\s*[/,]\s*(?:Dublado|Legendado|Nacional))*)";

std::string_view role_name(Role role);
std::string_view color_of(Role role);
std::optional<Role> role_named(std::string_view name);
std::optional<Role> menu_role(std::string_view kind);

// "[COLOR <colour>]" text "[/COLOR]".
std::string colored(std::string_view text, Role role);

// The house style of a text: bold tags removed (one pass), everything outside the formatting tags and
// http(s) links upper-cased with the full Unicode mapping, the whole wrapped in "[B]" and "[/B]".
std::string house_style(std::string_view text);

// A quality label from its cleaned text: "_" read as a blank, the ends trimmed, the whole words sd, hd, fhd,
// uhd, 2k, 4k and 8k in capitals; no mark-up.
std::string quality_label(std::string_view cleaned);

// The colour a fact calls for: live for "Ao vivo", accent for a language word, highlight for a resolution or
// quality token, muted otherwise (the tests read the text as it is).
Role fact_role(std::string_view text);
// The fact in the house style and its colour.
std::string fact(std::string_view text);

// The language words found as whole words in text (ignoring case), appended in the order of kLanguages.
void find_languages(std::string_view text, std::vector<std::string_view>& found);

// The comparison rules the label rules use: the display text (clean_text) and the comparison key
// (normalized) of the add-on's text helpers.
struct TextRules {
  std::function<std::string(std::string_view)> clean;
  std::function<std::string(std::string_view)> key;
};

// What an item's label is made of, each part already in its text form.
struct ItemParts {
  std::string name;                         // the cleaned name
  std::vector<std::string_view> languages;  // the language words of the item's own language
  std::string year;                         // empty when the item has none
  std::string quality;                      // the cleaned quality, empty when none
  std::optional<std::string> channel;       // the channel number's text form, when it has one
  std::optional<std::string> count;         // the item count's fact ("1 item", "12 itens"), when it has one
  std::string language;                     // the cleaned language text when the item's language is set
  std::optional<Role> role;                 // the colour of the title, by the item's kind
};

struct ItemLabel {
  std::string label;      // house style, with the coloured facts
  std::string title;      // the display title, plain text
  std::string secondary;  // the surviving facts joined by " • "
};

// The display title cut free of language groups and trailing year, language and resolution parts, and the
// de-duplicated facts behind it.
ItemLabel item_label(ItemParts parts, const TextRules& rules);
// The display title alone (item_label's title).
std::string display_title(ItemParts parts, const TextRules& rules);

// A text zero-filled on the left to at least width code points, a leading sign kept in front (str.zfill).
std::string zero_filled(std::string_view text, std::size_t width);

// The shown form "dd/mm/YYYY às HH:MM" of a moment written "YYYY-MM-DD HH:MM:SS" (zero-padded, a real date
// and time of day) in the first nineteen bytes of text; nothing for any other text.
std::optional<std::string> shown_date(std::string_view text);

// Whether a cleaned plot only counts the items of a page ("12 itens disponíveis no conteúdo.").
bool is_count_only_plot(std::string_view cleaned);

}  // namespace pelmora::engine::style
