// The loader addon_core: the one door through which the add-on's modules come into being. It maps the
// dotted names that the import hook passes to the modules' definitions and keeps no state of its own.
#include <array>
#include <cstring>

#include "modules/definitions.h"
#include "py/error.h"
#include "py/module.h"

namespace pelmora::modules {

namespace {

struct Entry {
  const char* dotted_name;
  PyModuleDef* (*definition)();
};

constexpr std::array<Entry, 51> kModules{{
    {"main", &pelmora::modules::main::definition},
    {"service", &pelmora::modules::service::definition},
    {"resources.lib", &pelmora::modules::resources::lib::definition},
    {"resources.lib.actions", &pelmora::modules::resources::lib::actions::definition},
    {"resources.lib.config", &pelmora::modules::resources::lib::config::definition},
    {"resources.lib.errors", &pelmora::modules::resources::lib::errors::definition},
    {"resources.lib.feedback", &pelmora::modules::resources::lib::feedback::definition},
    {"resources.lib.formatting", &pelmora::modules::resources::lib::formatting::definition},
    {"resources.lib.gui", &pelmora::modules::resources::lib::gui::definition},
    {"resources.lib.playback", &pelmora::modules::resources::lib::playback::definition},
    {"resources.lib.plugin", &pelmora::modules::resources::lib::plugin::definition},
    {"resources.lib.presence", &pelmora::modules::resources::lib::presence::definition},
    {"resources.lib.release_updates", &pelmora::modules::resources::lib::release_updates::definition},
    {"resources.lib.settings", &pelmora::modules::resources::lib::settings::definition},
    {"resources.lib.startup", &pelmora::modules::resources::lib::startup::definition},
    {"resources.lib.updates", &pelmora::modules::resources::lib::updates::definition},
    {"resources.lib.sources", &pelmora::modules::resources::lib::sources::definition},
    {"resources.lib.sources.application", &pelmora::modules::resources::lib::sources::application::definition},
    {"resources.lib.sources.application.contracts", &pelmora::modules::resources::lib::sources::application::contracts::definition},
    {"resources.lib.sources.application.layout", &pelmora::modules::resources::lib::sources::application::layout::definition},
    {"resources.lib.sources.application.registry", &pelmora::modules::resources::lib::sources::application::registry::definition},
    {"resources.lib.sources.application.service", &pelmora::modules::resources::lib::sources::application::service::definition},
    {"resources.lib.sources.providers", &pelmora::modules::resources::lib::sources::providers::definition},
    {"resources.lib.sources.providers.primary", &pelmora::modules::resources::lib::sources::providers::primary::definition},
    {"resources.lib.sources.providers.primary.catalog", &pelmora::modules::resources::lib::sources::providers::primary::catalog::definition},
    {"resources.lib.sources.providers.primary.config", &pelmora::modules::resources::lib::sources::providers::primary::config::definition},
    {"resources.lib.sources.providers.primary.http", &pelmora::modules::resources::lib::sources::providers::primary::http::definition},
    {"resources.lib.sources.providers.primary.indexing", &pelmora::modules::resources::lib::sources::providers::primary::indexing::definition},
    {"resources.lib.sources.providers.primary.navigation", &pelmora::modules::resources::lib::sources::providers::primary::navigation::definition},
    {"resources.lib.sources.providers.primary.options", &pelmora::modules::resources::lib::sources::providers::primary::options::definition},
    {"resources.lib.sources.providers.primary.playback", &pelmora::modules::resources::lib::sources::providers::primary::playback::definition},
    {"resources.lib.sources.providers.primary.policy", &pelmora::modules::resources::lib::sources::providers::primary::policy::definition},
    {"resources.lib.sources.providers.primary.presentation", &pelmora::modules::resources::lib::sources::providers::primary::presentation::definition},
    {"resources.lib.sources.providers.primary.provider", &pelmora::modules::resources::lib::sources::providers::primary::provider::definition},
    {"resources.lib.sources.providers.primary.repository", &pelmora::modules::resources::lib::sources::providers::primary::repository::definition},
    {"resources.lib.sources.providers.primary.resolver", &pelmora::modules::resources::lib::sources::providers::primary::resolver::definition},
    {"resources.lib.sources.providers.primary.search", &pelmora::modules::resources::lib::sources::providers::primary::search::definition},
    {"resources.lib.sources.providers.primary.streams", &pelmora::modules::resources::lib::sources::providers::primary::streams::definition},
    {"resources.lib.sources.providers.primary.streams.cache", &pelmora::modules::resources::lib::sources::providers::primary::streams::cache::definition},
    {"resources.lib.sources.providers.primary.streams.client", &pelmora::modules::resources::lib::sources::providers::primary::streams::client::definition},
    {"resources.lib.sources.providers.primary.streams.errors", &pelmora::modules::resources::lib::sources::providers::primary::streams::errors::definition},
    {"resources.lib.sources.providers.primary.streams.pages", &pelmora::modules::resources::lib::sources::providers::primary::streams::pages::definition},
    {"resources.lib.sources.providers.primary.streams.profile", &pelmora::modules::resources::lib::sources::providers::primary::streams::profile::definition},
    {"resources.lib.sources.providers.primary.streams.retry", &pelmora::modules::resources::lib::sources::providers::primary::streams::retry::definition},
    {"resources.lib.sources.shared", &pelmora::modules::resources::lib::sources::shared::definition},
    {"resources.lib.sources.shared.cache", &pelmora::modules::resources::lib::sources::shared::cache::definition},
    {"resources.lib.sources.shared.content", &pelmora::modules::resources::lib::sources::shared::content::definition},
    {"resources.lib.sources.shared.http", &pelmora::modules::resources::lib::sources::shared::http::definition},
    {"resources.lib.sources.shared.models", &pelmora::modules::resources::lib::sources::shared::models::definition},
    {"resources.lib.sources.shared.policies", &pelmora::modules::resources::lib::sources::shared::policies::definition},
    {"resources.lib.sources.shared.text", &pelmora::modules::resources::lib::sources::shared::text::definition},
}};

[[noreturn]] void not_ours(PyObject* name) {
  PyErr_Format(PyExc_ImportError, "'%U' is not a module of the add-on", name);
  py::rethrow();
}

// create(name, spec): the module object for one of the add-on's dotted names.
PyObject* create(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* spec = nullptr;
  if (!PyArg_ParseTuple(args, "sO:create", &name, &spec)) return nullptr;
  return py::guard([&] {
    for (const Entry& entry : kModules) {
      if (std::strcmp(entry.dotted_name, name) != 0) continue;
      PyModuleDef* def = entry.definition();
      // A registered module is handed back as it is: making it again from its definition would reset the
      // instance's state pointer under the running module.
      if (PyObject* instance = py::ModuleDefinition::registered_instance(def)) return py::Ref::borrow(instance);
      return py::Ref::check(PyModule_FromDefAndSpec2(def, spec, PYTHON_ABI_VERSION));
    }
    not_ours(PyTuple_GET_ITEM(args, 0));
  });
}

// execute(module): runs the body of a module made from one of the add-on's definitions.
PyObject* execute(PyObject*, PyObject* module) {
  return py::guard([&] {
    PyModuleDef* def = PyModule_Check(module) ? PyModule_GetDef(module) : nullptr;
    for (const Entry& entry : kModules) {
      if (def && entry.definition() == def) {
        if (PyModule_ExecDef(module, def) < 0) py::rethrow();
        return py::none();
      }
    }
    not_ours(py::Ref::check(PyObject_Repr(module)).get());
  });
}

PyMethodDef kFunctions[] = {
    {"create", create, METH_VARARGS, nullptr},
    {"execute", execute, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef kLoader = {
    PyModuleDef_HEAD_INIT, "addon_core", nullptr, 0, kFunctions, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace pelmora::modules

PyMODINIT_FUNC PyInit_addon_core() { return PyModuleDef_Init(&pelmora::modules::kLoader); }
