// ClientProfile: the player client's identity, a frozen record of the user agent, the extra request headers
// (a read-only mapping, by default empty) and the referrer (by default empty: the catalogue home stands in)
// that every request for a player page carries.
#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/type.h"
#include "py/record.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::streams::profile {

namespace {

const py::RecordType client_profile("resources.lib.sources.providers.primary.streams.profile.ClientProfile",
                                    "user_agent=, headers=, referrer=");

void body(py::ModuleBody<py::NoState>& module) {
  py::Ref user_agent = py::import_relative(module.module, 2, "policy", "USER_AGENT");
  py::Ref no_headers = py::Ref::check(PyDictProxy_New(py::new_dict().get()));
  module.add_type("ClientProfile", client_profile, {user_agent.get(), no_headers.get(), py::text("").get()});
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<py::NoState, body>("resources.lib.sources.providers.primary.streams.profile");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::streams::profile
