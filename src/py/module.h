// Module definitions for the add-on's modules: multi-phase initialisation, per-module state and the
// registered instance that makes each module initialise at most once per interpreter.
//
// A module source defines its state (a struct of Refs with a refs() method returning std::tie of them, or
// NoState) and a body, and returns its definition from a function:
//
//   PyModuleDef* definition() {
//     static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.x");
//     return module.get();
//   }
#pragma once

#include <initializer_list>
#include <string>
#include <tuple>

#include "py/call.h"
#include "py/compat.h"
#include "py/error.h"

namespace pelmora::py {

struct NoState {
  auto refs() { return std::tie(); }
};

enum class Kind { module, package };

// The module object a body fills. The parts of a body that know nothing of the module's state (a face kept
// in it, say) take this.
struct ModuleObject {
  PyObject* module;

  // Sets a module attribute, in the order the body defines them.
  void add(const char* name, Ref value) const {
    if (compat::add_object(module, name, value.get()) < 0) rethrow();
  }
  // Creates the type of spec (a TypeSpec or a RecordType) for this module, adds it under name and hands it
  // back for the state: state.x_type = module.add_type("X", py::TypeSpec<X>("package.module.X")...);
  template <class Spec>
  Ref add_type(const char* name, const Spec& spec) const {
    Ref type = spec.create(module);
    add(name, type);
    return type;
  }
  // The same for a record type, with the defaults its create takes.
  template <class Spec>
  Ref add_type(const char* name, const Spec& spec, std::initializer_list<PyObject*> defaults) const {
    Ref type = spec.create(module, defaults);
    add(name, type);
    return type;
  }
  // Imports attribute from a module `level` packages up (as "from ..source import attribute" would), adds it
  // to this module under the same name and hands it back for the state:
  // state.site_url = module.add_imported(1, "policy", "site_url");
  Ref add_imported(int level, const char* source, const char* attribute) const {
    Ref value = import_relative(module, level, source, attribute);
    add(attribute, value);
    return value;
  }
  void add_functions(PyMethodDef* functions) const {
    if (PyModule_AddFunctions(module, functions) < 0) rethrow();
  }
};

// The module object a body fills, with its typed state.
template <class State>
struct ModuleBody : ModuleObject {
  State& state;
};

// What the state of a module made from one of our definitions holds: the module's own State, and the
// Python layer's data for the module's types (a dict type -> data, or null), out of Python code's reach.
struct ModuleSlots {
  void* state;
  PyObject* type_data;
};

// The State of a module object, or a thrown ImportError when the module has none (a module object that was
// made but never executed, or whose state was reset).
void* checked_state(PyObject* module);

// The state of a module object made from one of our definitions; module must be of that definition.
template <class State>
State& state_of(PyObject* module) {
  return *static_cast<State*>(checked_state(module));
}

// Keeps data for type, a type that module (one of ours) defined, for as long as the module lives.
void set_type_data(PyObject* module, PyObject* type, PyObject* data);
// The data kept for the nearest of type's bases that one of our modules defined (borrowed), or null. Python
// code can neither read nor replace it: a subclass made in Python finds its base's data.
PyObject* type_data(PyTypeObject* type) noexcept;

class ModuleDefinition {
 public:
  template <class State, void (*Body)(ModuleBody<State>&)>
  static ModuleDefinition make(const char* dotted_name, Kind kind = Kind::module) {
    return ModuleDefinition(dotted_name, kind, StateOps::of<State, Body>());
  }
  // A module whose body defines nothing yet.
  explicit ModuleDefinition(const char* dotted_name, Kind kind = Kind::module)
      : ModuleDefinition(dotted_name, kind, StateOps::of<NoState, nothing>()) {}

  // Lives in static storage (the interpreter keeps pointers into it); make() relies on guaranteed elision.
  ModuleDefinition(const ModuleDefinition&) = delete;
  ModuleDefinition& operator=(const ModuleDefinition&) = delete;

  PyModuleDef* get() noexcept { return &def_; }
  const std::string& dotted_name() const noexcept { return dotted_name_; }

  // The registered instance of this module in the current interpreter, borrowed, or null.
  PyObject* registered() const noexcept;
  static PyObject* registered_instance(PyModuleDef* def) noexcept { return of(def).registered(); }
  // True when module was made from one of our definitions.
  static bool defines(PyObject* module) noexcept;

 private:
  // Type-erased handling of a module's State, stored behind the module's state pointer.
  struct StateOps {
    void* (*make)();
    void (*destroy)(void*);
    int (*traverse)(void*, visitproc, void*);
    void (*clear)(void*);
    void (*body)(PyObject*, void*);

    template <class State, void (*Body)(ModuleBody<State>&)>
    static StateOps of() {
      return {
          [] { return static_cast<void*>(new State()); },
          [](void* state) { delete static_cast<State*>(state); },
          [](void* state, visitproc visitor, void* arg) {
            return std::apply([&](auto&... refs) { int r = 0; ((r = r ? r : refs.visit(visitor, arg)), ...); return r; },
                              static_cast<State*>(state)->refs());
          },
          [](void* state) { std::apply([](auto&... refs) { (refs.reset(), ...); }, static_cast<State*>(state)->refs()); },
          [](PyObject* module, void* state) {
            ModuleBody<State> body{{module}, *static_cast<State*>(state)};
            Body(body);
          },
      };
    }
  };
  static void nothing(ModuleBody<NoState>&) {}

  ModuleDefinition(const char* dotted_name, Kind kind, StateOps ops);
  static ModuleDefinition& of(PyModuleDef* def) noexcept;
  static PyObject* create(PyObject* spec, PyModuleDef* def);
  static int execute(PyObject* module);
  static int traverse(PyObject* module, visitproc visitor, void* arg);
  static int clear(PyObject* module);
  static void free(void* module);

  // def_ comes first: the interpreter hands back &def_, from which the definition is found.
  PyModuleDef def_;
  PyModuleDef_Slot slots_[4];
  std::string dotted_name_;
  std::string short_name_;
  std::string registry_key_;
  Kind kind_;
  StateOps ops_;
};

}  // namespace pelmora::py
