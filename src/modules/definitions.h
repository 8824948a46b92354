// Every module of the add-on, by dotted name: each returns its module definition (the same object on
// every call). The namespaces mirror the dotted names.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace pelmora::modules::main { PyModuleDef* definition(); }
namespace pelmora::modules::service { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::actions { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::config { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::errors { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::feedback { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::formatting { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::gui { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::playback { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::plugin { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::presence { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::release_updates { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::settings { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::startup { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::updates { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::application { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::application::contracts { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::application::layout { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::application::registry { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::application::service { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::catalog { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::config { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::http { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::indexing { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::navigation { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::options { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::playback { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::policy { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::presentation { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::provider { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::repository { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::resolver { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::search { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::streams { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::streams::cache { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::streams::client { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::streams::errors { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::streams::pages { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::streams::profile { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::providers::primary::streams::retry { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::shared { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::shared::cache { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::shared::content { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::shared::http { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::shared::models { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::shared::policies { PyModuleDef* definition(); }
namespace pelmora::modules::resources::lib::sources::shared::text { PyModuleDef* definition(); }
