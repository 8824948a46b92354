// Heap types whose instances hold a C++ value. Types live in their module's state (never in static
// storage), and every instance keeps its module alive so that methods reach the module state on every
// Python version.
//
//   struct Client { py::Ref session; auto refs() { return std::tie(session); } };
//   Ref get(py::Instance<Client>& self, const py::Arguments& args);
//   static const py::Signature get_signature("get", "url, referer=");
//   PyMethodDef client_methods[] = {py::method<Client, get_signature, get>("get"), {}};
//   state.client_type =
//       module.add_type("Client", py::TypeSpec<Client>("resources.lib.x.Client").methods(client_methods));
#pragma once

#include <new>
#include <tuple>
#include <type_traits>
#include <vector>

#include "py/args.h"
#include "py/compat.h"
// After Python.h, which compat.h includes.
#include <structmember.h>
#include "py/error.h"

namespace pelmora::py {

// The part of every instance that the interpreter sees; raw pointers are managed by the type's slots.
struct InstanceHeader {
  PyObject_HEAD
  PyObject* dict;      // instance attributes, for types that allow them
  PyObject* weakrefs;  // weak references to the instance
  PyObject* module;    // the module that defined the instance's type
  // False from allocation until the type's __init__ completes, for types that have one, and again from the
  // start of an __init__ until it completes: methods and properties refuse an instance that is not ready.
  bool ready;
  // Calls of the instance's methods, properties and __init__ now running: while one runs (code it calls
  // may re-enter), __init__ is refused, so that it cannot replace state a running call still uses.
  int calls;
};

template <class T>
struct Instance : InstanceHeader {
  T value;

  static Instance& of(PyObject* object) { return *static_cast<Instance*>(reinterpret_cast<InstanceHeader*>(object)); }
  PyObject* object() noexcept { return reinterpret_cast<PyObject*>(static_cast<InstanceHeader*>(this)); }
};

// The module that defined type (or the nearest of its bases that one of our modules defined).
PyObject* module_of(PyTypeObject* type);
// Raises TypeError "'Name' object is not initialised" (its __init__ has not completed).
[[noreturn]] void raise_not_ready(PyObject* object);
// Raises RuntimeError: __init__ of an instance that one of its own calls is using.
[[noreturn]] void raise_busy(PyObject* object);

// The instance of T that object is, for the length of one call into it: refuses an instance that is not
// ready (TypeError), and counts the call as running until it returns. Method and property adapters hold
// one; a slot function of a type with an __init__ holds one too.
//
//   PyObject* subscript(PyObject* self, PyObject* key) { return py::guard([&] { py::Using<T> use(self); ... }); }
template <class T>
class Using {
 public:
  explicit Using(PyObject* object) : instance_(Instance<T>::of(object)) {
    if (!instance_.ready) raise_not_ready(object);
    ++instance_.calls;
  }
  Using(const Using&) = delete;
  Using& operator=(const Using&) = delete;
  ~Using() { --instance_.calls; }

  Instance<T>& operator*() const noexcept { return instance_; }
  Instance<T>* operator->() const noexcept { return &instance_; }

 private:
  Instance<T>& instance_;
};
// Gives a type whose instances have attributes its "__dict__" (for vars() and __dict__ access), which types
// made from a spec do not get by themselves.
void add_dict_descriptor(PyObject* type);

namespace detail {

template <class T>
concept HasRefs = requires(T value) { value.refs(); };

template <class T>
int visit_value(T& value, visitproc visit, void* arg) {
  if constexpr (HasRefs<T>) {
    return std::apply([&](auto&... refs) { int r = 0; ((r = r ? r : refs.visit(visit, arg)), ...); return r; },
                      value.refs());
  } else {
    return 0;
  }
}

template <class T>
void clear_value(T& value) {
  if constexpr (HasRefs<T>) std::apply([](auto&... refs) { (refs.reset(), ...); }, value.refs());
}

template <class T>
void deallocate(PyObject* object);

// True when the type of our own from which type derives has an __init__ (a TypeSpec given Py_tp_init).

// The type of our own holding a T from which type derives, or null.
template <class T>
PyTypeObject* own_base(PyTypeObject* type) {
  for (PyTypeObject* base = type; base; base = base->tp_base) {
    if (base->tp_dealloc == &deallocate<T>) return base;
  }
  return nullptr;
}

template <class T>
PyObject* allocate(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* module = module_of(type);
  if (!module) return nullptr;
  PyObject* object = type->tp_alloc(type, 0);
  if (!object) return nullptr;
  auto& instance = Instance<T>::of(object);
  try {
    new (&instance.value) T();
  } catch (...) {
    // tp_alloc zeroed the memory; without a value the instance must not run T's destructor.
    Py_SET_TYPE(object, type);
    set_python_error_from_current();
    PyObject_GC_UnTrack(object);
    type->tp_free(object);
    Py_DECREF(type);
    return nullptr;
  }
  instance.module = Py_NewRef(module);
  // Ready at once unless the type of our own has an __init__ (a TypeSpec given Py_tp_init).
  PyTypeObject* own = own_base<T>(type);
  instance.ready = !own || own->tp_init == PyBaseObject_Type.tp_init;
  instance.calls = 0;
  return object;
}

template <class T>
int traverse(PyObject* object, visitproc visit, void* arg) {
  auto& instance = Instance<T>::of(object);
  if (int visited = compat::visit_type(object, visit, arg)) return visited;
  Py_VISIT(instance.module);
  Py_VISIT(instance.dict);
  return visit_value(instance.value, visit, arg);
}

template <class T>
int clear(PyObject* object) {
  auto& instance = Instance<T>::of(object);
  Py_CLEAR(instance.dict);
  clear_value(instance.value);
  return 0;
}

template <class T>
void deallocate(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  PyObject_GC_UnTrack(object);
  auto& instance = Instance<T>::of(object);
  if (instance.weakrefs) PyObject_ClearWeakRefs(object);
  Py_CLEAR(instance.dict);
  instance.value.~T();
  Py_CLEAR(instance.module);
  type->tp_free(object);
  Py_DECREF(type);
}

}  // namespace detail

// The instance holding a T that object is, or null when object is of another type (a subclass's __new__
// may hand back anything, and Python code may replace an attribute with any object).
template <class T>
Instance<T>* instance_of(PyObject* object) noexcept {
  return detail::own_base<T>(Py_TYPE(object)) ? &Instance<T>::of(object) : nullptr;
}

// Builds the heap type for instances holding a T.
template <class T>
class TypeSpec {
 public:
  // name: the qualified "module.Class" text, in static storage (the type keeps pointing at it).
  explicit TypeSpec(const char* name, bool with_attributes = false)
      : name_(name), with_attributes_(with_attributes) {
    slot(Py_tp_new, reinterpret_cast<void*>(&detail::allocate<T>));
    slot(Py_tp_traverse, reinterpret_cast<void*>(&detail::traverse<T>));
    slot(Py_tp_clear, reinterpret_cast<void*>(&detail::clear<T>));
    slot(Py_tp_dealloc, reinterpret_cast<void*>(&detail::deallocate<T>));
  }

  // Sets a slot; a slot given again replaces the earlier function (so a type may have its own tp_new).
  TypeSpec& slot(int id, void* function) {
    for (PyType_Slot& existing : slots_) {
      if (existing.slot == id) {
        existing.pfunc = function;
        return *this;
      }
    }
    slots_.push_back({id, function});
    return *this;
  }
  TypeSpec& methods(PyMethodDef* table) { return slot(Py_tp_methods, table); }
  TypeSpec& properties(PyGetSetDef* table) { return slot(Py_tp_getset, table); }
  TypeSpec& final() {
    flags_ &= ~static_cast<unsigned>(Py_TPFLAGS_BASETYPE);
    return *this;
  }

  Ref create(PyObject* module, PyObject* bases = nullptr) const {
    std::vector<PyType_Slot> slots = slots_;
    PyMemberDef members[] = {
        {"__weaklistoffset__", T_PYSSIZET, offsetof(InstanceHeader, weakrefs), READONLY, nullptr},
        {with_attributes_ ? "__dictoffset__" : nullptr, T_PYSSIZET, offsetof(InstanceHeader, dict), READONLY,
         nullptr},
        {nullptr, 0, 0, 0, nullptr},
    };
    slots.push_back({Py_tp_members, members});
    slots.push_back({0, nullptr});
    PyType_Spec spec{name_, static_cast<int>(sizeof(Instance<T>)), 0, flags_, slots.data()};
    Ref type = Ref::check(PyType_FromModuleAndSpec(module, &spec, bases));
    if (with_attributes_) add_dict_descriptor(type.get());
    return type;
  }

 private:
  const char* name_;
  bool with_attributes_;
  unsigned flags_ = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  std::vector<PyType_Slot> slots_;
};

// The spec of an iterator type whose instances hold a T: iter() gives the instance itself, next() calls
// next (a guarded slot function that returns null without an error at the end). The type is final.
template <class T>
TypeSpec<T> iterator_spec(const char* name, PyObject* (*next)(PyObject*)) {
  return std::move(TypeSpec<T>(name)
                       .slot(Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter))
                       .slot(Py_tp_iternext, reinterpret_cast<void*>(next))
                       .final());
}

// A method of a type holding T, parsed by signature: Ref body(Instance<T>&, const Arguments&).
template <class T, const Signature& signature, Ref (*body)(Instance<T>&, const Arguments&)>
PyMethodDef method(const char* name) {
  auto adapter = [](PyObject* self, PyObject* const* args, Py_ssize_t count, PyObject* names) -> PyObject* {
    return guard([&] {
      Using<T> use(self);
      return body(*use, signature.parse(args, count, names));
    });
  };
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(+adapter)), METH_FASTCALL | METH_KEYWORDS,
          nullptr};
}

// The constructor (tp_init) of a type holding T, parsed by signature: void body(Instance<T>&, const Arguments&).
// Instances made without it (through __new__ alone), and instances whose last __init__ failed, are not
// ready: their methods and properties raise TypeError. An __init__ while a call of the instance runs
// raises RuntimeError and leaves the instance as it was. The instance is not ready while body runs, so body
// works on the value directly, never through the instance's own methods.
template <class T, const Signature& signature, void (*body)(Instance<T>&, const Arguments&)>
void* initializer() {
  auto adapter = [](PyObject* self, PyObject* args, PyObject* kwargs) -> int {
    return guard_status([&] {
      auto& instance = Instance<T>::of(self);
      if (instance.calls) raise_busy(self);
      Arguments given = signature.parse(args, kwargs);
      instance.ready = false;
      ++instance.calls;
      struct Leave {
        Instance<T>& instance;
        ~Leave() { --instance.calls; }
      } leave{instance};
      body(instance, given);
      instance.ready = true;
    });
  };
  return reinterpret_cast<void*>(+adapter);
}

// A read-only attribute of a type holding T: Ref body(Instance<T>&).
template <class T, Ref (*body)(Instance<T>&)>
PyGetSetDef property(const char* name) {
  auto getter = [](PyObject* self, void*) -> PyObject* {
    return guard([&] {
      Using<T> use(self);
      return body(*use);
    });
  };
  return {name, +getter, nullptr, nullptr, nullptr};
}

// A read-only attribute of a type holding T that gives one member of its value: a Ref (None while it holds
// none) or a bool.
//
//   py::member_property<Tracker, &Tracker::clock>("clock")
template <class T, auto member>
PyGetSetDef member_property(const char* name) {
  auto getter = [](PyObject* self, void*) -> PyObject* {
    return guard([&] {
      Using<T> use(self);
      const auto& value = use->value.*member;
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>) {
        return Ref::borrow(value ? Py_True : Py_False);
      } else {
        return value ? value : Ref::borrow(Py_None);
      }
    });
  };
  return {name, +getter, nullptr, nullptr, nullptr};
}

// A module-level function parsed by signature: Ref body(PyObject* module, const Arguments&).
template <const Signature& signature, Ref (*body)(PyObject*, const Arguments&)>
PyMethodDef function(const char* name) {
  auto adapter = [](PyObject* module, PyObject* const* args, Py_ssize_t count, PyObject* names) -> PyObject* {
    return guard([&] { return body(module, signature.parse(args, count, names)); });
  };
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(+adapter)), METH_FASTCALL | METH_KEYWORDS,
          nullptr};
}

}  // namespace pelmora::py
