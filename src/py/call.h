// Calling into Python from C++: attributes and calls (imports are in py/import.h). Collaborators passed to
// constructors are called through these, so that tests and other sources can pass objects of their own.
#pragma once

#include <initializer_list>
#include <string_view>

#include "py/compat.h"
#include "py/error.h"
#include "py/import.h"

namespace pelmora::py {

// object.name
Ref attr(PyObject* object, const char* name);
// object.name, or an empty Ref when the attribute does not exist (other errors still raise).
Ref attr_if_present(PyObject* object, const char* name);
void set_attr(PyObject* object, const char* name, PyObject* value);
// The same by a name given as a str (an interned text of the module's state).
Ref attr(PyObject* object, PyObject* name);
void set_attr(PyObject* object, PyObject* name, PyObject* value);

// callable(*args, **kwargs); kwargs may be null.
Ref call(PyObject* callable, std::initializer_list<PyObject*> args = {}, PyObject* kwargs = nullptr);
// object.name(*args, **kwargs)
Ref call_method(PyObject* object, const char* name, std::initializer_list<PyObject*> args = {},
                PyObject* kwargs = nullptr);

// Builds a dict from name/value pairs, for keyword arguments.
Ref keywords(std::initializer_list<std::pair<const char*, PyObject*>> items);
// Builds a tuple of the objects, in their order.
Ref tuple(std::initializer_list<PyObject*> items);
// An empty list, an empty dict, and list.append(value).
Ref new_list();
Ref new_dict();
void append(PyObject* list, PyObject* value);

// Exception types of a module, kept in its state: name is the qualified "module.Name", in static storage
// (the type keeps pointing at it).
Ref new_exception(const char* qualified_name, PyObject* base, PyObject* attributes = nullptr);

bool truthy(PyObject* object);
// isinstance(object, type); a failing check is thrown.
bool is_instance(PyObject* object, PyObject* type);

}  // namespace pelmora::py
