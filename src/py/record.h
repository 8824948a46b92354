// Frozen value records, as frozen dataclasses behave: fields given by position or by name, with defaults;
// two records are equal when they are of the same type with equal fields; they hash by their fields; the
// repr reads "Name(a=1, b='x')"; assigning or deleting any attribute raises AttributeError ("cannot assign
// to field 'a'"); __match_args__ lists the fields; copy, deepcopy and pickle rebuild a record from its fields.
// The fields and defaults live in C++ and the module's state: what Python code sets on a record type or a
// subclass (__match_args__ included) changes neither construction nor repr.
//
//   static const py::RecordType source_context("resources.lib.x.SourceContext", "profile_path=, session=");
//   state.source_context = module.add_type("SourceContext", source_context, {Py_None, Py_None});
//
// A RecordType lives in static storage (its types point into it); each interpreter makes its own type.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "py/args.h"

namespace pelmora::py {

class RecordType {
 public:
  // Runs on the tuple of a new record's field values, in field order, before the record is made; it
  // refuses the record by raising (as a dataclass's __post_init__ does).
  using Check = void (*)(PyObject* fields);

  // fields: the names in order, as in a parameter list; "name=" marks a field with a default, and those
  // come last; "name=[]" marks one whose default is a new empty list for each record (as a dataclass's
  // default_factory=list), which takes no value in create's defaults. methods: further methods of the type,
  // a table ending with an empty entry, or null. check: null, or the check of every new record.
  RecordType(const char* qualified_name, std::string_view fields, PyMethodDef* methods = nullptr,
             Check check = nullptr);
  RecordType(const RecordType&) = delete;
  RecordType& operator=(const RecordType&) = delete;

  // The type for module; defaults: the values of the fields marked "=" (not "=[]"), in their order.
  Ref create(PyObject* module, std::initializer_list<PyObject*> defaults = {}) const;

  std::size_t size() const noexcept { return names_.size(); }
  const char* field_name(std::size_t index) const noexcept { return names_[index].c_str(); }

 private:
  static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs);

  const char* qualified_name_;
  std::vector<std::string> names_;
  std::size_t first_default_;
  std::vector<bool> fresh_list_;  // per field: its default is a new empty list
  std::string constructor_name_;
  std::string parameters_;  // the fields as a parameter list, without the "[]" marks
  Signature signature_;
  Check check_;
  std::vector<PyGetSetDef> fields_;
  std::vector<PyMethodDef> methods_;
};

// A copy of record with the field name set to value, as dataclasses.replace(record, name=value) gives it:
// a record of a RecordType is rebuilt from its fields here (its check runs again); any other object goes to
// dataclasses.replace itself, imported at this first need.
Ref replace_field(PyObject* record, const char* name, PyObject* value);

}  // namespace pelmora::py
