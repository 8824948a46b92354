// Calling into Python from C++: attributes, calls, imports. Collaborators passed to constructors are
// called through these, so that tests and other sources can pass objects of their own.
#pragma once

#include <initializer_list>
#include <string_view>

#include "py/compat.h"
#include "py/error.h"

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

// import name (a dotted name gives the named module itself, as importlib.import_module does).
Ref import(const char* name);
// from module import name
Ref import_from(const char* module, const char* name);

// from <level points><name> import attribute, as that statement inside the module importer does; a module
// without the attribute raises ImportError "cannot import name ...", as the statement would.
Ref import_relative(PyObject* importer, int level, const char* name, const char* attribute);

// Builds a dict from name/value pairs, for keyword arguments.
Ref keywords(std::initializer_list<std::pair<const char*, PyObject*>> items);
// Builds a tuple of the objects, in their order.
Ref tuple(std::initializer_list<PyObject*> items);
// An empty list, an empty dict, and list.append(value).
Ref new_list();
Ref new_dict();
void append(PyObject* list, PyObject* value);

// Exception types of a module, kept in its state: name is the qualified "module.Name".
Ref new_exception(const char* qualified_name, PyObject* base, PyObject* attributes = nullptr);

bool truthy(PyObject* object);
// isinstance(object, type); a failing check is thrown.
bool is_instance(PyObject* object, PyObject* type);

}  // namespace pelmora::py
