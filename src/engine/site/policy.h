// The content site's link and content rules: the host names of a base address, the site-link rule that
// every address of the site passes, and the adult-content test. Plain functions on UTF-8 text; a SiteRules
// value is immutable once made and may be read from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace pelmora::engine::site {

// The browser identity that site requests, artwork addresses and playback records present.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 "
    "Safari/537.36";
inline constexpr std::string_view kLanguage = "pt-BR,pt;q=0.9,en;q=0.7";
inline constexpr std::string_view kHtmlAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";

// The site's player page paths and its service-worker script.
inline constexpr std::string_view kVodPlayerPath = "/player3/server.php";
inline constexpr std::string_view kLivePlayerPath = "/player3/ch.php";
inline constexpr std::string_view kWorkerPath = "/sw.js";

// The fixed texts of the site-link rule's refusals.
inline constexpr const char* kUnsupportedLink = "Unsupported site link";
inline constexpr const char* kUnsupportedAddress = "Unsupported site address";
inline constexpr const char* kAdultContent = "Adult content is not enabled";

// A link or address the site-link rule refuses; what() is one of the three texts above.
class LinkRefused : public InvalidArgument {
 public:
  explicit LinkRefused(const char* text) : InvalidArgument(text), text_(text) {}
  const char* text() const noexcept { return text_; }

 private:
  const char* text_;
};

// The host name of url (the authority after a leading "//" or the scheme's "://", without user information
// and port, an IPv6 literal without its brackets, lower-cased) and its "www." twin, in this order. Throws
// InvalidArgument when url has no host name.
std::array<std::string, 2> hostnames(std::string_view url);

// Whether text names adult content: percent-decoded, reduced to its comparison key, then equal to one of the
// whole adult words or holding one of the adult terms.
bool is_adult(std::string_view text);

class SiteRules {
 public:
  // The two base addresses of the site ("https://host/"). Throws InvalidArgument when either has no host.
  SiteRules(std::string catalog_url, std::string live_url);

  const std::string& vod_home() const noexcept { return vod_home_; }
  const std::string& tv_home() const noexcept { return tv_home_; }
  // The accepted host names: each host and its twin, without repeats.
  const std::vector<std::string>& site_hosts() const noexcept { return site_hosts_; }
  const std::vector<std::string>& tv_hosts() const noexcept { return tv_hosts_; }

  // The site-link rule for a link that is text: trimmed, refused prefixes, resolved against base (RFC 3986
  // resolution, nothing deleted or re-encoded), fragment cut, then scheme, host, user information, control
  // characters and the adult test checked. A "|" in the address is written %7C, so that no site text can add
  // Kodi options to an address. Throws LinkRefused.
  std::string site_url(std::string_view link, std::string_view base) const;

  // Whether address is an https address on one of the site's hosts: the only addresses to which the site's
  // cookies may be handed (an artwork address is kept by Kodi in its texture database and logs).
  bool carries_site_cookies(std::string_view address) const;

 private:
  std::string vod_home_, tv_home_;
  std::vector<std::string> site_hosts_, tv_hosts_;
};

}  // namespace pelmora::engine::site
