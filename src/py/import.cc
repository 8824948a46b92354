#include "py/import.h"

#include <atomic>

#include "py/call.h"

namespace pelmora::py {

namespace {

std::atomic<OwnModuleLoader> own_module_loader{nullptr};

// True while the import system runs the module's body (its spec says so): such a module is left to the
// import system, which makes another thread wait for it and hands a circular import the module as it is.
bool initializing(PyObject* module) {
  Ref spec = attr_if_present(module, "__spec__");
  if (!spec || spec.is(Py_None)) return false;
  Ref flag = attr_if_present(spec.get(), "_initializing");
  return flag && truthy(flag.get());
}

// The absolute name of "from <level points><name> import ..." inside importer, as the import system resolves
// it from the importer's __package__; an empty Ref when importer has no package text to resolve it by.
Ref absolute_name(PyObject* importer, int level, const char* name) {
  Ref relative = Ref::check(PyUnicode_FromString(name));
  if (level == 0) return relative;
  Ref package = attr_if_present(importer, "__package__");
  if (!package || !PyUnicode_Check(package.get()) || PyUnicode_GetLength(package.get()) == 0) return {};
  Ref base = package;
  for (int up = 1; up < level; ++up) {
    Py_ssize_t point = PyUnicode_FindChar(base.get(), '.', 0, PyUnicode_GetLength(base.get()), -1);
    if (point == -2) rethrow();
    if (point < 0) return {};  // beyond the top-level package: the import system raises its own error
    base = Ref::check(PyUnicode_Substring(base.get(), 0, point));
  }
  if (*name == '\0') return base;
  return Ref::check(PyUnicode_FromFormat("%U.%U", base.get(), relative.get()));
}

[[noreturn]] void cannot_import(PyObject* module, PyObject* wanted) {
  Ref full_name = attr(module, "__name__");
  Ref file = attr_if_present(module, "__file__");
  if (file && PyUnicode_Check(file.get())) {
    PyErr_Format(PyExc_ImportError, "cannot import name %R from %R (%S)", wanted, full_name.get(), file.get());
  } else {
    PyErr_Format(PyExc_ImportError, "cannot import name %R from %R (unknown location)", wanted, full_name.get());
  }
  rethrow();
}

// module.attribute, importing module's submodule of that name when a package lacks it (the fromlist rule).
Ref from_import(PyObject* module, const char* attribute) {
  if (Ref value = attr_if_present(module, attribute)) return value;
  Ref wanted = Ref::check(PyUnicode_FromString(attribute));
  if (Ref path = attr_if_present(module, "__path__")) {
    Ref name = attr(module, "__name__");
    Ref submodule_name = Ref::check(PyUnicode_FromFormat("%U.%U", name.get(), wanted.get()));
    try {
      import_module(submodule_name.get());
    } catch (const Error& error) {
      // A missing submodule of that very name means the name is missing; any other failure stands.
      if (!error.matches(PyExc_ModuleNotFoundError)) throw;
      Ref missing = attr_if_present(error.exception(), "name");
      if (!missing || PyObject_RichCompareBool(missing.get(), submodule_name.get(), Py_EQ) != 1) throw;
    }
    if (Ref value = attr_if_present(module, attribute)) return value;
  }
  cannot_import(module, wanted.get());
}

}  // namespace

Ref loaded_module(PyObject* name) {
  // Read from the dict itself: PyImport_GetModule would also look for the spec's _initializing flag, making
  // and dropping an AttributeError for every module whose spec lacks one.
  PyObject* modules = PyImport_GetModuleDict();
  Ref module;
  if (PyDict_CheckExact(modules)) {
    module = Ref::borrow(PyDict_GetItemWithError(modules, name));
  } else {
    module = Ref::steal(PyObject_GetItem(modules, name));
    if (!module && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
  }
  if (!module && PyErr_Occurred()) rethrow();
  // None blocks the name: the import system raises its ModuleNotFoundError for it.
  if (module.is(Py_None)) Ref::check(PyImport_Import(name));
  return module;
}

void set_own_module_loader(OwnModuleLoader loader) noexcept { own_module_loader.store(loader); }

Ref import_module(PyObject* name) {
  if (Ref module = loaded_module(name)) {
    if (!initializing(module.get())) return module;
  } else if (OwnModuleLoader loader = own_module_loader.load()) {
    if (Ref module = loader(name)) return module;
  }
  return Ref::check(PyImport_Import(name));
}

Ref import(const char* name) { return import_module(Ref::check(PyUnicode_FromString(name)).get()); }

Ref import_from(const char* module, const char* name) { return attr(import(module).get(), name); }

Ref import_relative(PyObject* importer, int level, const char* name, const char* attribute) {
  Ref module;
  if (Ref absolute = absolute_name(importer, level, name)) {
    module = import_module(absolute.get());
  } else {
    Ref module_name = Ref::check(PyUnicode_FromString(name));
    Ref fromlist = Ref::check(Py_BuildValue("(s)", attribute));
    module = Ref::check(PyImport_ImportModuleLevelObject(module_name.get(), PyModule_GetDict(importer), nullptr,
                                                         fromlist.get(), level));
  }
  return from_import(module.get(), attribute);
}

ImportLock::ImportLock() {
  if (!compat::acquire_import_lock()) rethrow();
}

ImportLock::~ImportLock() {
  // Runs while an error may be pending or thrown: the release must neither lose nor raise one.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  compat::release_import_lock();
  PyErr_Restore(type, value, traceback);
}

}  // namespace pelmora::py
