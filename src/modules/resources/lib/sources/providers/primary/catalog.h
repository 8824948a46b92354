// The catalogue's title rules for the other modules of the primary provider: the catalogue engine's rules
// with this build's site and the add-on's text rules, as the catalogue module applies them.
#pragma once

#include "engine/catalog/rules.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::catalog {

const engine::catalog::SiteRules& catalog_rules();

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::catalog
