// The redirect rules of a client that follows redirects itself, as requests applies them between two hops:
// which responses lead on, where to, and how the next request is rebuilt. Plain functions of their
// arguments, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/http/message.h"

namespace pelmora::engine::http {

// The statuses whose Location a client follows: 301, 302, 303, 307 and 308.
inline bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location a response leads to: that of a redirect status, when it is not empty (an empty one leads
// nowhere, as no Location at all); none otherwise.
std::optional<std::string> redirect_location(const Response& head);

// Whether a redirect from old_url to new_url leaves the origin, so that Authorization must be dropped
// (requests' should_strip_auth: another host, or another scheme or port, except http to https on the
// standard ports).
bool leaves_origin(std::string_view old_url, std::string_view new_url);

// The state a chain of redirects carries from hop to hop: the fragment of the first address, kept on later
// addresses whose Location has none, until a Location brings its own.
class RedirectChain {
 public:
  explicit RedirectChain(std::string_view first_url);

  // The address `location` leads to from `current`: "//host" taken with the current scheme, a relative
  // reference joined to current, the whole requoted, the fragment carried, scheme and host lower-cased.
  // Throws HttpError (InvalidUrl) for an address that cannot be split.
  std::string target(std::string_view current, std::string_view location);

  // Rebuilds `request` (as it was sent, before the jar's cookies) for the hop to the target of `location`
  // after a response of `status`: 303 and 302 become GET (HEAD stays), 301 turns POST into GET; except after
  // 307 and 308 the body and its headers are dropped; Cookie is dropped (the jar's cookies for the new
  // address replace it); Authorization is dropped when the hop leaves the origin.
  void follow(Request& request, long status, std::string_view location);

 private:
  std::string fragment_;
};

}  // namespace pelmora::engine::http
