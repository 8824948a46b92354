#include "engine/site/presentation.h"

#include "engine/digest/sha256.h"
#include "engine/site/policy.h"

namespace pelmora::engine::site {

std::string item_identifier(std::string_view identity_json) {
  return digest::sha256_hex(identity_json).substr(0, 16);
}

std::string_view artwork_target(std::string_view url) { return url.substr(0, url.find('|')); }

std::string artwork_address(std::string_view target, std::string_view referer,
                            const std::vector<form::Field>& protocol_options, std::string_view cookie) {
  std::vector<form::Field> pairs = {
      {"Accept-Encoding", "identity"}, {"User-Agent", std::string(kUserAgent)}, {"Referer", std::string(referer)}};
  pairs.insert(pairs.end(), protocol_options.begin(), protocol_options.end());
  if (!cookie.empty()) pairs.push_back({"Cookie", std::string(cookie)});
  std::string address(target);
  address += '|';
  address += form::encode(pairs);
  return address;
}

}  // namespace pelmora::engine::site
