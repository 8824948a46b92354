// Dictionary operations with Python's meaning: records are plain dicts, but a caller's object is taken as
// Python code would take it (a mapping of another type through its own methods), so that tests and
// sources may pass objects of their own. Exact dicts take the direct path.
#pragma once

#include "py/ref.h"

namespace pelmora::py {

// mapping.get(key, fallback)
Ref get(PyObject* mapping, PyObject* key, PyObject* fallback = Py_None);
// mapping[key]; a missing key raises KeyError(key).
Ref item(PyObject* mapping, PyObject* key);
// key in mapping
bool contains(PyObject* mapping, PyObject* key);
// mapping[key] = value
void set_item(PyObject* mapping, PyObject* key, PyObject* value);
// mapping.pop(key, None): removes the key when present.
void discard(PyObject* mapping, PyObject* key);
// dict(mapping): a new dict with the same keys and values (one level deep).
Ref dict_of(PyObject* mapping);

}  // namespace pelmora::py
