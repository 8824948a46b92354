#include "engine/http/redirect.h"

#include "engine/http/ascii.h"
#include "engine/http/url.h"

namespace pelmora::engine::http {

std::optional<std::string> redirect_location(const Response& head) {
  if (!is_redirect_status(head.status)) return std::nullopt;
  auto found = find_header(head.headers, "Location");
  if (!found || found->empty()) return std::nullopt;
  return std::string(*found);
}

bool leaves_origin(std::string_view old_url, std::string_view new_url) {
  UrlParts old_parts = urlsplit(old_url), new_parts = urlsplit(new_url);
  if (old_parts.hostname() != new_parts.hostname()) return true;
  std::optional<int> old_port = old_parts.port(), new_port = new_parts.port();
  auto port_in = [](std::optional<int> port, int standard) { return !port || *port == standard; };
  if (old_parts.scheme == "http" && port_in(old_port, 80) && new_parts.scheme == "https" && port_in(new_port, 443))
    return false;
  bool changed_port = old_port != new_port;
  bool changed_scheme = old_parts.scheme != new_parts.scheme;
  int standard = old_parts.scheme == "http" ? 80 : old_parts.scheme == "https" ? 443 : -1;
  auto is_default = [&](std::optional<int> port) { return !port || *port == standard; };
  if (!changed_scheme && is_default(old_port) && is_default(new_port)) return false;
  return changed_port || changed_scheme;
}

RedirectChain::RedirectChain(std::string_view first_url) : fragment_(urlsplit(first_url).fragment) {}

std::string RedirectChain::target(std::string_view current, std::string_view location) {
  std::string url(location);
  if (url.starts_with("//")) url = urlsplit(current).scheme + ":" + url;
  UrlParts parts = urlsplit(url);
  if (parts.fragment.empty() && !fragment_.empty()) {
    parts.fragment = fragment_;
    url = urlunsplit(parts);
  } else if (!parts.fragment.empty()) {
    fragment_ = parts.fragment;
  }
  std::string next = parts.netloc.empty() ? urljoin(current, requote_uri(url)) : requote_uri(url);
  // Scheme and host compare without regard to case: the address goes on with them in lower case, as a
  // request's own address is prepared; the user part of the authority keeps its case. The address is edited
  // in place: splitting and joining it again would not give the same address back in every case.
  // The scheme ends at the first ":" and the authority follows the first "//", once what the splitter drops
  // (blanks and controls at the start, tabs and line breaks anywhere) is gone from the address.
  next = split_text(next);
  UrlParts parts_of_next = urlsplit(next);
  if (!parts_of_next.scheme.empty()) {
    std::size_t colon = next.find(':');
    next.replace(colon - parts_of_next.scheme.size(), parts_of_next.scheme.size(), parts_of_next.scheme);
  }
  if (!parts_of_next.netloc.empty()) {
    std::size_t netloc_start = next.find("//") + 2;
    std::size_t at = parts_of_next.netloc.rfind('@');
    std::size_t host_start = netloc_start + (at == std::string::npos ? 0 : at + 1);
    std::size_t host_end = netloc_start + parts_of_next.netloc.size();
    for (std::size_t i = host_start; i < host_end && i < next.size(); ++i) next[i] = ascii_lower(next[i]);
  }
  return next;
}

void RedirectChain::follow(Request& request, long status, std::string_view location) {
  std::string next = target(request.url, location);
  if ((status == 303 || status == 302) && request.method != "HEAD") request.method = "GET";
  if (status == 301 && request.method == "POST") request.method = "GET";
  remove_header(request.headers, "Cookie");
  if (status != 307 && status != 308) {
    for (const char* name : {"Content-Length", "Content-Type", "Transfer-Encoding"}) remove_header(request.headers, name);
    request.body.clear();
  }
  if (leaves_origin(request.url, next)) remove_header(request.headers, "Authorization");
  request.url = std::move(next);
}

}  // namespace pelmora::engine::http
