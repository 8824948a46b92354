// The primary provider's fixed configuration: which source it is and where the content site lives (the two
// base addresses are build settings), the paths of the site's player pages and the provider's policy
// instances. Everything is built when the module loads and never changes.
#include "build_info.h"
#include "engine/site/policy.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/error.h"
#include "py/module.h"
#include "py/record.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::config {

namespace {

namespace site = engine::site;

struct State {
  py::Ref connection_profile, player_routes;
  auto refs() { return std::tie(connection_profile, player_routes); }
};

// The host name of a base address and its "www." twin, as a frozen set; ValueError without a host name.
py::Ref hostnames(PyObject* url) {
  std::array<std::string, 2> names;
  try {
    names = site::hostnames(py::utf8_keeping_surrogates(url));
  } catch (const engine::InvalidArgument& error) {
    py::raise(PyExc_ValueError, error.what());
  }
  py::Ref set = py::Ref::check(PyFrozenSet_New(nullptr));
  for (const std::string& name : names) {
    if (PySet_Add(set.get(), py::text_keeping_surrogates(name).get()) < 0) py::rethrow();
  }
  return set;
}

const py::Signature hostnames_signature("hostnames", "url");
py::Ref hostnames_function(PyObject*, const py::Arguments& args) {
  if (!PyUnicode_Check(args[0])) py::raise(PyExc_TypeError, "hostnames() argument must be str");
  return hostnames(args[0]);
}

// The union of the host names of both base addresses, computed on every read.
PyObject* hosts(PyObject* self, void*) {
  return py::guard([&] {
    py::Ref catalog = hostnames(py::attr(self, "catalog_url").get());
    py::Ref live = hostnames(py::attr(self, "live_url").get());
    return py::Ref::check(PyNumber_Or(catalog.get(), live.get()));
  });
}

PyMethodDef profile_methods[] = {
    [] {
      PyMethodDef method = py::function<hostnames_signature, hostnames_function>("hostnames");
      method.ml_flags |= METH_STATIC;
      return method;
    }(),
    {},
};

PyGetSetDef hosts_property = {"hosts", &hosts, nullptr, nullptr, nullptr};

const py::RecordType connection_profile("resources.lib.sources.providers.primary.config.ConnectionProfile",
                                        "info, catalog_url, live_url", profile_methods);
const py::RecordType player_routes("resources.lib.sources.providers.primary.config.PlayerRoutes",
                                   "vod=, live=, worker=");

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  py::Ref source_info = py::import_relative(module.module, 3, "application.contracts", "SourceInfo");
  module.add("SourceInfo", source_info);
  const char* policies[] = {"CachePolicy", "TransportPolicy", "ExtractionPolicy", "CatalogPolicy", "ProbePolicy"};
  py::Ref policy_types[5];
  for (int i = 0; i < 5; ++i) {
    policy_types[i] = py::import_relative(module.module, 3, "shared.policies", policies[i]);
    module.add(policies[i], policy_types[i]);
  }

  state.connection_profile = module.add_type("ConnectionProfile", connection_profile);
  py::Ref descriptor = py::Ref::check(
      PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(state.connection_profile.get()), &hosts_property));
  py::set_attr(state.connection_profile.get(), "hosts", descriptor.get());

  py::Ref info = py::call(source_info.get(), {py::text("primary").get(), py::text("Fonte principal").get()});
  module.add("PROFILE", py::call(state.connection_profile.get(), {info.get(), py::text(PELMORA_SITE_CATALOG_URL).get(),
                                                                  py::text(PELMORA_SITE_LIVE_URL).get()}));
  state.player_routes = module.add_type(
      "PlayerRoutes", player_routes,
      {py::text(site::kVodPlayerPath).get(), py::text(site::kLivePlayerPath).get(), py::text(site::kWorkerPath).get()});
  module.add("CACHE", py::call(policy_types[0].get(), {}, py::keywords({{"enabled", Py_True}}).get()));
  const char* instances[] = {"TRANSPORT", "EXTRACTION", "CATALOG", "PROBE"};
  for (int i = 0; i < 4; ++i) module.add(instances[i], py::call(policy_types[i + 1].get()));
  module.add("PLAYER_ROUTES", py::call(state.player_routes.get()));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.config");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::config
