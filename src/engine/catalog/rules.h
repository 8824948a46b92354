// The catalogue's title rules and the site rules they rest on.
//
// The title rules read a title as the catalogue's patterns read it (Python re over Unicode text: \d is any
// decimal digit, \s is str.isspace, case-insensitive letters fold as Python folds them) and give the same
// results in time linear in the title, whatever the title holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/site/policy.h"

namespace pelmora::engine::catalog {

// The rules the catalogue rests on: the site's link rule and adult test, the comparison key, and the display
// texts, which the module layer gives (tests may give simpler ones).
class SiteRules {
 public:
  explicit SiteRules(const site::SiteRules& site) : site_(site) {}
  virtual ~SiteRules() = default;
  // The validated absolute site address of a link taken from a page, or nullopt when the site-link rule
  // refuses it.
  std::optional<std::string> allowed_link(std::string_view value, std::string_view base) const;
  bool is_adult(std::string_view text) const;
  std::string normalized(std::string_view text) const;
  // Whether an address path is that of a player page, and of the live player page.
  bool is_player_path(std::string_view path) const;
  bool is_live_player_path(std::string_view path) const;
  const site::SiteRules& site() const { return site_; }

  // The display text and the content name of a text.
  virtual std::string clean_text(std::string_view text) const = 0;
  virtual std::string content_name(std::string_view text) const = 0;

 private:
  const site::SiteRules& site_;
};

// The largest number Kodi's integer information fields take; a larger year, season or episode counts as
// not found.
inline constexpr long long kMaxInfoNumber = 2147483647;

struct TitleInfo {
  std::string title;  // the cleaned title ("title" and "originaltitle")
  std::optional<long long> year;
  std::optional<long long> episode;
  std::string mediatype;  // "episode", "tvshow" or "movie"
  std::optional<long long> season;
};

// The Kodi video information of a title (cleaned first).
TitleInfo title_info(const SiteRules& rules, std::string_view title);

// The series name of a title that announces a list of episodes or chapters.
std::string collection_title(const SiteRules& rules, std::string_view title);

// The run of episode numbers a title names. Numbers are decimal digit texts in ASCII without leading zeros
// ("0" for zero), of any length.
struct EpisodeRun {
  std::vector<std::string> numbers;
  std::vector<std::string> separators;  // one fewer than numbers, normalised, an en dash as a hyphen-minus
  std::optional<std::string> part;
};
std::optional<EpisodeRun> content_sequence(const SiteRules& rules, std::string_view title);

// The resolution token of a title ("2160p", "1080p", "720p", "480p" or "4K" as a whole word, any case, as
// written), or "".
std::string quality(std::string_view title);
// "Dublado", "Legendado" and "Nacional" whose comparison keys occur in the title's, joined with " / ".
std::string languages(const SiteRules& rules, std::string_view title);

// The decimal value of a Unicode decimal digit (general category Nd), or -1 for any other code point.
int digit_value(char32_t c);
// The decimal digit text of a run of Unicode digits, in ASCII without leading zeros.
std::string ascii_number(std::string_view digits);
// The value of an ASCII number text when it is at most kMaxInfoNumber.
std::optional<long long> info_number(std::string_view ascii);

}  // namespace pelmora::engine::catalog
