// The content sources the add-on knows: for each source id its identity record and a factory that builds
// the source. Sources are chosen by id with a fallback to the default source and built on request, each
// with its own sub-folder of the profile folder. Only default_registry names a concrete source.
#include "modules/definitions.h"
#include "py/call.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::application::registry {

namespace {

struct State {
  py::Ref registry_type;
  py::Ref source_context;
  auto refs() { return std::tie(registry_type, source_context); }
};

struct Registry {
  py::Ref sources = py::new_dict();  // id -> (info, factory), in registration order
  py::Ref default_id = py::text("");
  auto refs() { return std::tie(sources, default_id); }
};
using Self = py::Instance<Registry>;

State& state(Self& self) { return py::state_of<State>(self.module); }

// The whole id matches [a-z0-9_-]+.
bool valid_source_id(PyObject* id) {
  if (!PyUnicode_Check(id) || PyUnicode_GET_LENGTH(id) == 0) return false;
  for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(id); ++i) {
    Py_UCS4 c = PyUnicode_READ_CHAR(id, i);
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

void initialize(Self& self, const py::Arguments&) { self.value = Registry(); }

// An entry of the registry's dict, which Python code can write ("_sources" gives the dict itself): read
// as "info, factory = entry" reads it.
struct Entry {
  py::Ref info, factory;
};
Entry entry_of(PyObject* entry) {
  py::Ref parts = PyTuple_CheckExact(entry) ? py::Ref::borrow(entry) : py::Ref::check(PySequence_Tuple(entry));
  Py_ssize_t size = PyTuple_GET_SIZE(parts.get());
  if (size < 2) PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", size);
  if (size > 2) PyErr_Format(PyExc_ValueError, "too many values to unpack (expected 2)");
  if (size != 2) py::rethrow();
  return {py::Ref::borrow(PyTuple_GET_ITEM(parts.get(), 0)), py::Ref::borrow(PyTuple_GET_ITEM(parts.get(), 1))};
}

py::Ref register_source(Self& self, const py::Arguments& args) {
  PyObject* info = args[0];
  py::Ref id = py::attr(info, "id");
  py::Ref sources = self.value.sources;
  if (!valid_source_id(id.get()) || py::contains(sources.get(), id.get())) {
    py::raise(PyExc_ValueError, "Invalid or duplicate source identifier");
  }
  py::set_item(sources.get(), id.get(), py::Ref::check(PyTuple_Pack(2, info, args[1])).get());
  if ((args[2] && py::truthy(args[2])) || !py::truthy(self.value.default_id.get())) self.value.default_id = id;
  return py::none();
}

py::Ref available(Self& self, const py::Arguments&) {
  py::Ref records = py::new_list();
  py::Ref entries = py::Ref::check(PyDict_Values(self.value.sources.get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    py::append(records.get(), entry_of(PyList_GET_ITEM(entries.get(), i)).info.get());
  }
  return records;
}

// The entry chosen for preferred. The dict and the default id are held: the id's __hash__ and __eq__ and
// the truth of preferred run Python code.
Entry chosen_entry(Self& self, PyObject* preferred, bool strict) {
  py::Ref sources = self.value.sources;
  py::Ref default_id = self.value.default_id;
  if (PyDict_GET_SIZE(sources.get()) == 0) py::raise(PyExc_ValueError, "No content sources are registered");
  bool registered = py::contains(sources.get(), preferred);
  if (strict && py::truthy(preferred) && !registered && PyDict_GET_SIZE(sources.get()) > 1) {
    py::raise(PyExc_ValueError, "The requested content source is not registered");
  }
  return entry_of(py::item(sources.get(), registered ? preferred : default_id.get()).get());
}

py::Ref select(Self& self, const py::Arguments& args) {
  py::Ref empty = py::text("");
  return chosen_entry(self, args[0] ? args[0] : empty.get(), args[1] && py::truthy(args[1])).info;
}

// The source's own folder: the profile folder joined with the source id, or None without a profile folder.
py::Ref source_directory(PyObject* profile_path, PyObject* id) {
  if (!profile_path || !py::truthy(profile_path)) return py::none();
  return py::call(py::import_from("os.path", "join").get(), {profile_path, id});
}

py::Ref create(Self& self, const py::Arguments& args) {
  py::Ref empty = py::text("");
  Entry entry = chosen_entry(self, args[0] ? args[0] : empty.get(), args[3] && py::truthy(args[3]));
  PyObject* info = entry.info.get();
  PyObject* factory = entry.factory.get();
  py::Ref directory = source_directory(args[1], py::attr(info, "id").get());
  py::Ref context = py::call(state(self).source_context.get(), {directory.get(), args[2] ? args[2] : Py_None});
  py::Ref source = py::call(factory, {context.get()});
  if (!py::equal(py::attr(source.get(), "info").get(), info)) {
    // The source is dropped: it is closed first, so that what it opened (a session, a cookie jar) is
    // released; a failure of that close gives way to the mismatch.
    try {
      py::call_method(source.get(), "close");
    } catch (const py::Error& error) {
      if (!error.matches(PyExc_Exception)) throw;
    }
    py::raise(PyExc_ValueError, "Source metadata does not match its registration");
  }
  return source;
}

py::Ref sources_field(Self& self) { return self.value.sources; }
py::Ref default_id_field(Self& self) { return self.value.default_id; }

const py::Signature init_signature("SourceRegistry.__init__", "");
const py::Signature register_signature("SourceRegistry.register", "info, factory, *, default=");
const py::Signature available_signature("SourceRegistry.available", "");
const py::Signature select_signature("SourceRegistry.select", "preferred=, *, strict=");
const py::Signature create_signature("SourceRegistry.create", "preferred=, *, profile_path=, session=, strict=");

PyMethodDef registry_methods[] = {
    py::method<Registry, register_signature, register_source>("register"),
    py::method<Registry, available_signature, available>("available"),
    py::method<Registry, select_signature, select>("select"),
    py::method<Registry, create_signature, create>("create"),
    {},
};

PyGetSetDef registry_fields[] = {
    py::property<Registry, sources_field>("_sources"),
    py::property<Registry, default_id_field>("_default_id"),
    {},
};

// The primary factory, bound to the PrimarySource class: a new source built from the context's session
// and folder, its other arguments left at their defaults.
PyObject* build_primary(PyObject* primary_class, PyObject* context) {
  return py::guard([&] {
    py::Ref session = py::attr(context, "session");
    py::Ref profile_path = py::attr(context, "profile_path");
    return py::call(primary_class, {}, py::keywords({{"session", session.get()}, {"profile_path", profile_path.get()}}).get());
  });
}

PyMethodDef primary_factory = {"build_primary", &build_primary, METH_O, nullptr};

const py::Signature default_registry_signature("default_registry", "");

py::Ref default_registry(PyObject* module, const py::Arguments&) {
  // Reached at each call, so that loading the registry loads no provider.
  py::Ref primary = py::import_relative(module, 2, "providers.primary.provider", "PrimarySource");
  py::Ref registry = py::call(py::state_of<State>(module).registry_type.get());
  py::Ref factory = py::Ref::check(PyCFunction_NewEx(&primary_factory, primary.get(), nullptr));
  py::call_method(registry.get(), "register", {py::attr(primary.get(), "info").get(), factory.get()},
                  py::keywords({{"default", Py_True}}).get());
  return registry;
}

PyMethodDef module_functions[] = {
    py::function<default_registry_signature, default_registry>("default_registry"),
    {},
};

void body(py::ModuleBody<State>& module) {
  module.state.source_context = py::import_relative(module.module, 1, "contracts", "SourceContext");
  module.state.registry_type =
      module.add_type("SourceRegistry", py::TypeSpec<Registry>("resources.lib.sources.application.registry.SourceRegistry")
                                            .slot(Py_tp_init, py::initializer<Registry, init_signature, initialize>())
                                            .methods(registry_methods)
                                            .properties(registry_fields));
  module.add_functions(module_functions);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.application.registry");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::application::registry
