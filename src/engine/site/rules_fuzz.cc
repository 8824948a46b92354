// libFuzzer target: the site rules on arbitrary bytes must never crash; an accepted link has no control
// character and no "|", a batch of titles gives one key per NUL-separated title, and the navigation keys
// hold no character they remove.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/site/navigation.h"
#include "engine/site/policy.h"
#include "engine/site/presentation.h"
#include "engine/site/search_keys.h"

using namespace pelmora::engine::site;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SiteRules rules("https://vod.example/", "https://tv.example/");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view link = input.substr(0, split);
  const std::string_view base = split == std::string_view::npos ? rules.vod_home() : input.substr(split + 1);
  try {
    const std::string address = rules.site_url(link, base);
    if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '|'; }))
      std::abort();
    (void)rules.carries_site_cookies(address);
  } catch (const LinkRefused&) {
  }
  try {
    (void)hostnames(input);
  } catch (const pelmora::engine::InvalidArgument&) {
  }
  (void)is_adult(input);
  if (search_keys(input).size() != static_cast<std::size_t>(std::count(input.begin(), input.end(), '\0')) + 1)
    std::abort();
  (void)artwork_target(input);
  const std::string key = search_key(input);
  if (!key.empty() && (key.front() == ' ' || key.back() == ' ' || key.find("  ") != std::string::npos)) std::abort();
  const std::string identifier = category_identifier(input);
  if (!identifier.empty() && (identifier.front() == '_' || identifier.back() == '_')) std::abort();
  try {
    (void)is_live_home(rules, input);
  } catch (const pelmora::engine::Error&) {
  }
  return 0;
}
