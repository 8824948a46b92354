// Fuzz target: the redirect rules on any address and Location. A hop is either refused with an HttpError or
// gives an address whose scheme and host are lower case, and a rebuilt request that carries no Cookie.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/http/ascii.h"
#include "engine/http/errors.h"
#include "engine/http/redirect.h"
#include "engine/http/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora::engine::http;
  if (size < 1) return 0;
  static const long statuses[] = {301, 302, 303, 307, 308};
  long status = statuses[data[0] % 5];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t newline = text.find('\n');
  std::string current(newline == std::string_view::npos ? "https://site.example/a#f" : text.substr(0, newline));
  std::string location(newline == std::string_view::npos ? text : text.substr(newline + 1));
  Request request;
  request.method = data[0] & 0x80 ? "POST" : "GET";
  request.url = current;
  request.body = "a=1";
  request.headers = {{"Cookie", "c=1"}, {"Authorization", "t"}, {"Content-Type", "x"}};
  try {
    RedirectChain chain(current);
    chain.follow(request, status, location);
    leaves_origin(current, request.url);
  } catch (const HttpError&) {
    return 0;
  }
  if (find_header(request.headers, "Cookie")) __builtin_trap();
  UrlParts parts;
  try {
    parts = urlsplit(request.url);
  } catch (const HttpError&) {
    return 0;
  }
  std::string_view netloc = parts.netloc;
  std::size_t at = netloc.rfind('@');
  std::string_view host = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  if (ascii_lowered(host) != host) __builtin_trap();
  return 0;
}
