// CaseInsensitiveDict: the header mapping of sessions and responses, as requests has it. Names are compared
// by their lower-cased form; each entry keeps the name as it was last set and its first place.
#include "modules/resources/lib/sources/shared/http/state.h"

#include "py/call.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources::shared::http {

namespace {

using Self = py::Instance<HeaderMap>;

py::Ref lowered(PyObject* name) { return py::call_method(name, "lower"); }

// The store, held: a name's lower(), __hash__ or __eq__ may run code that replaces it (a second __init__)
// while it is in use.
py::Ref store_of(PyObject* self) {
  Self& instance = Self::of(self);
  if (!instance.value.store) instance.value.store = py::new_dict();
  return instance.value.store;
}

// The (name, value) entry for name, or an empty Ref. The name's lower() runs first: it may run code that
// replaces the store.
py::Ref entry(PyObject* self, PyObject* name) {
  py::Ref key = lowered(name);
  py::Ref store = store_of(self);
  py::Ref found = py::Ref::borrow(PyDict_GetItemWithError(store.get(), key.get()));
  if (!found && PyErr_Occurred()) py::rethrow();
  return found;
}

py::Ref value_of(PyObject* self, PyObject* name) {
  py::Ref found = entry(self, name);
  if (!found) {
    PyErr_SetObject(PyExc_KeyError, name);
    py::rethrow();
  }
  return py::Ref::borrow(PyTuple_GET_ITEM(found.get(), 1));
}

void remove(PyObject* self, PyObject* name) {
  py::Ref key = lowered(name);
  py::Ref store = store_of(self);
  int present = PyDict_Contains(store.get(), key.get());
  if (present < 0) py::rethrow();
  if (!present) {
    PyErr_SetObject(PyExc_KeyError, name);
    py::rethrow();
  }
  if (PyDict_DelItem(store.get(), key.get()) < 0) py::rethrow();
}

// One element (0: names, 1: values) or whole entries (-1: (name, value) pairs) of every entry, in order.
py::Ref listed(PyObject* self, int part) {
  py::Ref store = store_of(self);
  py::Ref list = py::new_list();
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* pair = nullptr;
  while (PyDict_Next(store.get(), &position, &key, &pair)) {
    PyObject* item = part < 0 ? pair : PyTuple_GET_ITEM(pair, part);
    py::append(list.get(), item);
  }
  return list;
}

void update_from(PyObject* self, PyObject* source) {
  if (py::Ref keys = py::attr_if_present(source, "keys")) {
    py::Ref names = py::Ref::check(PySequence_List(py::call(keys.get()).get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
      // Held: the source's __getitem__ and the name's lower() may change the list.
      py::Ref name = py::Ref::borrow(PyList_GET_ITEM(names.get(), i));
      set_header(self, name.get(), py::Ref::check(PyObject_GetItem(source, name.get())).get());
    }
    return;
  }
  py::Ref iterator = py::Ref::check(PyObject_GetIter(source));
  while (py::Ref pair = py::Ref::steal(PyIter_Next(iterator.get()))) {
    py::Ref items = py::Ref::check(PySequence_Tuple(pair.get()));
    if (PyTuple_GET_SIZE(items.get()) != 2) py::raise(PyExc_ValueError, "dictionary update sequence element has the wrong length");
    set_header(self, PyTuple_GET_ITEM(items.get(), 0), PyTuple_GET_ITEM(items.get(), 1));
  }
  if (PyErr_Occurred()) py::rethrow();
}

void update(PyObject* self, PyObject* source, PyObject* keywords) {
  if (source && source != Py_None) update_from(self, source);
  if (keywords) update_from(self, keywords);
}

const py::Signature init_signature("CaseInsensitiveDict", "data=, **kwargs");
void init(Self& self, const py::Arguments& args) {
  self.value.store = py::new_dict();
  update(self.object(), args[0], args.keywords().get());
}

const py::Signature get_signature("get", "key, default=, /");
py::Ref get(Self& self, const py::Arguments& args) {
  py::Ref found = entry(self.object(), args[0]);
  if (found) return py::Ref::borrow(PyTuple_GET_ITEM(found.get(), 1));
  return py::Ref::borrow(args.given(1) ? args[1] : Py_None);
}

const py::Signature pop_signature("pop", "key, default=, /");
py::Ref pop(Self& self, const py::Arguments& args) {
  py::Ref found = entry(self.object(), args[0]);
  if (!found) {
    if (args.given(1)) return py::Ref::borrow(args[1]);
    PyErr_SetObject(PyExc_KeyError, args[0]);
    py::rethrow();
  }
  py::Ref value = py::Ref::borrow(PyTuple_GET_ITEM(found.get(), 1));
  remove(self.object(), args[0]);
  return value;
}

const py::Signature update_signature("update", "other=, /, **kwargs");
py::Ref update_method(Self& self, const py::Arguments& args) {
  update(self.object(), args[0], args.keywords().get());
  return py::none();
}

const py::Signature no_arguments("", "");
py::Ref keys(Self& self, const py::Arguments&) { return listed(self.object(), 0); }
py::Ref values(Self& self, const py::Arguments&) { return listed(self.object(), 1); }
py::Ref items(Self& self, const py::Arguments&) { return listed(self.object(), -1); }
py::Ref copy(Self& self, const py::Arguments&) {
  py::Ref duplicate = py::call(reinterpret_cast<PyObject*>(Py_TYPE(self.object())));
  // A subclass's __new__ may hand back another kind of object: that one is filled through its own update.
  if (py::instance_of<HeaderMap>(duplicate.get())) {
    update_from(duplicate.get(), self.object());
  } else {
    py::call_method(duplicate.get(), "update", {self.object()});
  }
  return duplicate;
}

PyMethodDef methods[] = {
    py::method<HeaderMap, get_signature, get>("get"),
    py::method<HeaderMap, pop_signature, pop>("pop"),
    py::method<HeaderMap, update_signature, update_method>("update"),
    py::method<HeaderMap, no_arguments, keys>("keys"),
    py::method<HeaderMap, no_arguments, values>("values"),
    py::method<HeaderMap, no_arguments, items>("items"),
    py::method<HeaderMap, no_arguments, copy>("copy"),
    {},
};

PyObject* subscript(PyObject* self, PyObject* name) {
  return py::guard([&] {
    py::Using<HeaderMap> use(self);
    return value_of(self, name);
  });
}
int assign(PyObject* self, PyObject* name, PyObject* value) {
  return py::guard_status([&] {
    py::Using<HeaderMap> use(self);
    if (value)
      set_header(self, name, value);
    else
      remove(self, name);
  });
}
Py_ssize_t length(PyObject* self) {
  Py_ssize_t size = -1;
  py::guard_status([&] {
    py::Using<HeaderMap> use(self);
    size = PyDict_Size(store_of(self).get());
  });
  return size;
}
int contains(PyObject* self, PyObject* name) {
  int result = 0;
  if (py::guard_status([&] {
        py::Using<HeaderMap> use(self);
        result = entry(self, name) ? 1 : 0;
      }) < 0) {
    return -1;
  }
  return result;
}
PyObject* iterate(PyObject* self) {
  return py::guard([&] {
    py::Using<HeaderMap> use(self);
    return py::Ref::check(PyObject_GetIter(listed(self, 0).get()));
  });
}
// Equal to another mapping with the same names (in any case) and values.
PyObject* compare(PyObject* self, PyObject* other, int operation) {
  if (operation != Py_EQ && operation != Py_NE) return py::not_implemented().release();
  return py::guard([&] {
    py::Using<HeaderMap> use(self);
    py::Ref keys = py::attr_if_present(other, "keys");
    if (!keys || !PyMapping_Check(other)) return py::not_implemented();
    // The other mapping as a plain CaseInsensitiveDict (never a subclass, whose __new__ may hand back
    // anything), as requests compares.
    py::Ref theirs = new_headers(state_of(Self::of(self).module));
    update(theirs.get(), other, nullptr);
    // Held: a name's or value's __eq__ may replace either store.
    py::Ref ours_store = store_of(self);
    py::Ref their_store = store_of(theirs.get());
    bool equal = PyDict_Size(ours_store.get()) == PyDict_Size(their_store.get());
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* pair = nullptr;
    while (equal && PyDict_Next(ours_store.get(), &position, &key, &pair)) {
      // Held while compared: a name's or value's __eq__ may change either mapping.
      py::Ref held_key = py::Ref::borrow(key), ours = py::Ref::borrow(pair);
      py::Ref match = py::Ref::borrow(PyDict_GetItemWithError(their_store.get(), held_key.get()));
      if (!match && PyErr_Occurred()) py::rethrow();
      int same = match ? PyObject_RichCompareBool(PyTuple_GET_ITEM(ours.get(), 1), PyTuple_GET_ITEM(match.get(), 1), Py_EQ) : 0;
      if (same < 0) py::rethrow();
      equal = same == 1;
    }
    return py::boolean(operation == Py_EQ ? equal : !equal);
  });
}
PyObject* represent(PyObject* self) {
  return py::guard([&] {
    py::Using<HeaderMap> use(self);
    py::Ref plain = py::new_dict();
    py::Ref pairs = listed(self, -1);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
      PyObject* item = PyList_GET_ITEM(pairs.get(), i);
      if (PyDict_SetItem(plain.get(), PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1)) < 0) py::rethrow();
    }
    return py::Ref::check(PyObject_Repr(plain.get()));
  });
}

}  // namespace

void set_header(PyObject* headers, PyObject* name, PyObject* value) {
  if (!py::instance_of<HeaderMap>(headers)) {
    PyErr_Format(PyExc_TypeError, "expected a CaseInsensitiveDict, not %.200s", Py_TYPE(headers)->tp_name);
    py::rethrow();
  }
  py::Ref pair = py::Ref::check(PyTuple_Pack(2, name, value));
  py::Ref key = lowered(name);  // first: it may run code that replaces the store
  py::Ref store = store_of(headers);  // held: the key's __hash__ and __eq__ may replace it too
  if (PyDict_SetItem(store.get(), key.get(), pair.get()) < 0) py::rethrow();
}

py::Ref latin1_text(std::string_view bytes) {
  return py::Ref::check(PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr));
}

std::string latin1_bytes(PyObject* text) {
  py::Ref encoded = PyBytes_Check(text) ? py::Ref::borrow(text) : py::Ref::check(PyUnicode_AsLatin1String(text));
  return {PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))};
}

py::Ref new_headers(const State& state) { return py::call(state.headers_type.get()); }

py::Ref add_headers_type(const py::ModuleObject& module) {
  py::Ref type =
      module.add_type("CaseInsensitiveDict",
                      py::TypeSpec<HeaderMap>("resources.lib.sources.shared.http.CaseInsensitiveDict")
                          .slot(Py_tp_init, py::initializer<HeaderMap, init_signature, init>())
                          .slot(Py_mp_subscript, reinterpret_cast<void*>(&subscript))
                          .slot(Py_mp_ass_subscript, reinterpret_cast<void*>(&assign))
                          .slot(Py_mp_length, reinterpret_cast<void*>(&length))
                          .slot(Py_sq_contains, reinterpret_cast<void*>(&contains))
                          .slot(Py_tp_iter, reinterpret_cast<void*>(&iterate))
                          .slot(Py_tp_richcompare, reinterpret_cast<void*>(&compare))
                          .slot(Py_tp_repr, reinterpret_cast<void*>(&represent))
                          .slot(Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented))
                          .methods(methods));
  // A MutableMapping by registration, so that isinstance tests of mappings accept it (the module is
  // loaded with the interpreter already).
  py::call_method(py::import_from("_collections_abc", "MutableMapping").get(), "register", {type.get()});
  return type;
}

}  // namespace pelmora::modules::resources::lib::sources::shared::http
