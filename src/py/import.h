// Imports made by the add-on's modules, in the forms of the import statement. A module of the add-on that is
// not loaded yet is loaded by the loader itself (see modules/addon_core.cc), without the import system's
// Python code, which costs more than most of the modules' bodies; every other name goes through the import
// system.
#pragma once

#include "py/ref.h"

namespace pelmora::py {

// How the loader loads one of the add-on's modules by its absolute import name: the module, or an empty Ref
// when the name is not one of the add-on's (the import system then imports it). Failures are thrown.
using OwnModuleLoader = Ref (*)(PyObject* absolute_name);
// Set by the loader when it initialises (always the same function).
void set_own_module_loader(OwnModuleLoader loader) noexcept;

// sys.modules[name], or an empty Ref when the name is not there (a name blocked by None raises the import
// system's ModuleNotFoundError).
Ref loaded_module(PyObject* name);
// The module of an absolute import name, imported if needed (importlib.import_module(name)).
Ref import_module(PyObject* name);
// import name (a dotted name gives the named module itself, as importlib.import_module does).
Ref import(const char* name);
// module.name of the module imported by name: the attribute read when it is needed (a configuration
// constant looked up at call time, say), so a missing one is an AttributeError.
Ref import_from(const char* module, const char* name);
// from <level points><name> import attribute, as that statement inside the module importer does: a package's
// submodule of that name is imported when the package has no such attribute, and a module without it raises
// ImportError "cannot import name ...".
Ref import_relative(PyObject* importer, int level, const char* name, const char* attribute);

// Holds the interpreter's import lock, which importlib takes before it looks up or makes a module's lock: a
// module that the loader makes and runs while it is held is never seen half made by another thread's import.
// The lock is re-entrant, so a body may import (through the import system too) while it is held.
class ImportLock {
 public:
  ImportLock();
  ~ImportLock();
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;
};

}  // namespace pelmora::py
