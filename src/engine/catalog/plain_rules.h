// Catalogue rules for the engine's own tests and fuzz targets: a site of two example hosts, and display texts
// made with character references decoded and white space collapsed (the add-on's own text rules also drop
// Kodi label tags; they live above the engines).
#pragma once

#include <string>
#include <string_view>

#include "engine/catalog/rules.h"
#include "engine/text/entities.h"
#include "engine/text/unicode.h"

namespace pelmora::engine::catalog {

inline const site::SiteRules& example_site() {
  static const site::SiteRules site("https://vod.example/", "https://tv.example/");
  return site;
}

class PlainRules final : public SiteRules {
 public:
  PlainRules() : SiteRules(example_site()) {}
  std::string clean_text(std::string_view text) const override {
    return engine::text::collapse_whitespace(engine::text::html_unescape(text));
  }
  std::string content_name(std::string_view text) const override {
    return std::string(engine::text::strip(clean_text(text), " -\u2013:/\u2022"));
  }
};

}  // namespace pelmora::engine::catalog
