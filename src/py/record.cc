#include "py/record.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "py/call.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::py {

namespace {

// A record's fields, as one tuple in field order.
struct Fields {
  Ref values;
  auto refs() { return std::tie(values); }
};
using Record = Instance<Fields>;

constexpr char kCapsuleName[] = "pelmora.record";

// The layout of a record type: its RecordType and the tuple of its defaults, kept as the type's data in
// its module's state (never in a type attribute, which Python code could replace), as
// (capsule of the RecordType, defaults).
struct Layout {
  const RecordType* record;
  PyObject* defaults;  // borrowed from the kept data
};

Layout layout_of(PyTypeObject* type) {
  PyObject* data = type_data(type);
  if (!data) {
    PyErr_Format(PyExc_TypeError, "'%s' is not a record type", type->tp_name);
    rethrow();
  }
  auto* record = static_cast<const RecordType*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(data, 0), kCapsuleName));
  if (!record) rethrow();
  return {record, PyTuple_GET_ITEM(data, 1)};
}

PyObject* values_of(PyObject* record) {
  PyObject* values = Record::of(record).value.values.get();
  if (!values) PyErr_Format(PyExc_TypeError, "'%s' object was not constructed", Py_TYPE(record)->tp_name);
  return values;
}

PyObject* get_field(PyObject* self, void* closure) {
  PyObject* values = values_of(self);
  return values ? Py_NewRef(PyTuple_GET_ITEM(values, reinterpret_cast<std::intptr_t>(closure))) : nullptr;
}

int refuse_change(PyObject*, PyObject* name, PyObject* value) {
  PyErr_Format(PyExc_AttributeError, value ? "cannot assign to field %R" : "cannot delete field %R", name);
  return -1;
}

PyObject* compare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || Py_TYPE(self) != Py_TYPE(other)) Py_RETURN_NOTIMPLEMENTED;
  PyObject* mine = values_of(self);
  PyObject* theirs = mine ? values_of(other) : nullptr;
  return theirs ? PyObject_RichCompare(mine, theirs, op) : nullptr;
}

Py_hash_t hash(PyObject* self) {
  PyObject* values = values_of(self);
  return values ? PyObject_Hash(values) : -1;
}

PyObject* repr(PyObject* self) {
  return guard([&] {
    int entered = Py_ReprEnter(self);
    if (entered < 0) rethrow();
    if (entered > 0) return text("...");
    struct Leave {
      PyObject* self;
      ~Leave() { Py_ReprLeave(self); }
    } leave{self};
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
    const RecordType& record = *layout_of(Py_TYPE(self)).record;
    // Held: a field's repr runs Python code.
    Ref values = Ref::borrow(values_of(self));
    if (!values) rethrow();
    Ref parts = Ref::check(PyList_New(0));
    for (std::size_t i = 0; i < record.size(); ++i) {
      Ref part = Ref::check(PyUnicode_FromFormat("%s=%R", record.field_name(i),
                                                 PyTuple_GET_ITEM(values.get(), static_cast<Py_ssize_t>(i))));
      if (PyList_Append(parts.get(), part.get()) < 0) rethrow();
    }
    Ref joined = Ref::check(PyUnicode_Join(text(", ").get(), parts.get()));
    return Ref::check(PyUnicode_FromFormat("%S(%U)", attr(type, "__qualname__").get(), joined.get()));
  });
}

PyObject* reduce(PyObject* self, PyObject*) {
  PyObject* values = values_of(self);
  return values ? PyTuple_Pack(2, reinterpret_cast<PyObject*>(Py_TYPE(self)), values) : nullptr;
}

// The fields as a Signature reads them: "name=[]" becomes "name=".
std::string parameter_list(std::string_view fields) {
  std::string result(fields);
  for (auto mark = result.find("=[]"); mark != std::string::npos; mark = result.find("=[]", mark + 1)) {
    result.erase(mark + 1, 2);
  }
  return result;
}

}  // namespace

RecordType::RecordType(const char* qualified_name, std::string_view fields, PyMethodDef* methods, Check check)
    : qualified_name_(qualified_name),
      first_default_(0),
      constructor_name_(std::string(std::string_view(qualified_name).substr(
                            std::string_view(qualified_name).rfind('.') + 1)) +
                        ".__init__"),
      parameters_(parameter_list(fields)),
      signature_(constructor_name_.c_str(), parameters_),
      check_(check) {
  bool ordered = true;
  for (std::string name : parameter_items(fields)) {
    bool fresh_list = name.ends_with("=[]");
    if (fresh_list) name.resize(name.size() - 2);
    fresh_list_.push_back(fresh_list);
    bool has_default = name.back() == '=';
    if (has_default) name.pop_back();
    if (!has_default && first_default_ < names_.size()) ordered = false;
    if (!has_default) first_default_ = names_.size() + 1;
    names_.push_back(std::move(name));
  }
  if (!ordered) throw std::invalid_argument(std::string("record fields with defaults must come last: ") + qualified_name);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    fields_.push_back({names_[i].c_str(), &get_field, nullptr, nullptr,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(i))});
  }
  fields_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  for (PyMethodDef* method = methods; method && method->ml_name; ++method) methods_.push_back(*method);
  methods_.push_back({"__reduce__", &reduce, METH_NOARGS, nullptr});
  methods_.push_back({nullptr, nullptr, 0, nullptr});
}

Ref RecordType::create(PyObject* module, std::initializer_list<PyObject*> defaults) const {
  std::size_t fresh_lists = static_cast<std::size_t>(std::count(fresh_list_.begin(), fresh_list_.end(), true));
  if (defaults.size() != names_.size() - first_default_ - fresh_lists) {
    throw std::invalid_argument(std::string("wrong number of field defaults for ") + qualified_name_);
  }
  // The interpreter keeps pointers into the tables and never writes through them.
  Ref type = TypeSpec<Fields>(qualified_name_)
                 .slot(Py_tp_new, reinterpret_cast<void*>(&RecordType::construct))
                 .slot(Py_tp_repr, reinterpret_cast<void*>(&repr))
                 .slot(Py_tp_hash, reinterpret_cast<void*>(&hash))
                 .slot(Py_tp_richcompare, reinterpret_cast<void*>(&compare))
                 .slot(Py_tp_setattro, reinterpret_cast<void*>(&refuse_change))
                 .properties(const_cast<PyGetSetDef*>(fields_.data()))
                 .methods(const_cast<PyMethodDef*>(methods_.data()))
                 .create(module);
  Ref names = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(names_.size())));
  for (std::size_t i = 0; i < names_.size(); ++i) {
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), text(names_[i]).release());
  }
  Ref default_values = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(defaults.size())));
  Py_ssize_t index = 0;
  for (PyObject* value : defaults) PyTuple_SET_ITEM(default_values.get(), index++, Py_NewRef(value));
  Ref capsule = Ref::check(PyCapsule_New(const_cast<RecordType*>(this), kCapsuleName, nullptr));
  Ref layout = Ref::check(PyTuple_Pack(2, capsule.get(), default_values.get()));
  // For pattern matching only: the record itself never reads it back.
  set_attr(type.get(), "__match_args__", names.get());
  set_type_data(module, type.get(), layout.get());
  return type;
}

PyObject* RecordType::construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    Layout layout = layout_of(type);
    const RecordType* self = layout.record;
    Ref defaults = Ref::borrow(layout.defaults);
    Arguments given = self->signature_.parse(args, kwargs);
    Ref values = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(self->names_.size())));
    Py_ssize_t next_default = 0;
    for (std::size_t i = 0; i < self->names_.size(); ++i) {
      PyObject* value = nullptr;
      if (self->fresh_list_[i]) {
        value = given[i] ? Py_NewRef(given[i]) : Ref::check(PyList_New(0)).release();
      } else {
        PyObject* fallback = i >= self->first_default_ ? PyTuple_GET_ITEM(defaults.get(), next_default++) : nullptr;
        value = Py_NewRef(given[i] ? given[i] : fallback);
      }
      PyTuple_SET_ITEM(values.get(), static_cast<Py_ssize_t>(i), value);
    }
    if (self->check_) self->check_(values.get());
    Ref record = Ref::check(detail::allocate<Fields>(type, nullptr, nullptr));
    Record::of(record.get()).value.values = std::move(values);
    return record;
  });
}

Ref replace_field(PyObject* record, const char* name, PyObject* value) {
  if (type_data(Py_TYPE(record)) && Record::of(record).value.values) {
    const RecordType& layout = *layout_of(Py_TYPE(record)).record;
    Ref values = Ref::check(PySequence_List(Record::of(record).value.values.get()));
    for (std::size_t i = 0; i < layout.size(); ++i) {
      if (std::string_view(layout.field_name(i)) != name) continue;
      if (PyList_SetItem(values.get(), static_cast<Py_ssize_t>(i), Py_NewRef(value)) < 0) rethrow();
      Ref arguments = Ref::check(PyList_AsTuple(values.get()));
      return Ref::check(PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(record)), arguments.get(), nullptr));
    }
    PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument '%s'", Py_TYPE(record)->tp_name, name);
    rethrow();
  }
  Ref changes = keywords({{name, value}});
  return call(import_from("dataclasses", "replace").get(), {record}, changes.get());
}

}  // namespace pelmora::py
