// JSON text to and from Python objects, as json.dumps and json.loads make and read it, without importing
// the json package (whose import every request would pay).
#pragma once

#include <string>
#include <string_view>

#include "py/ref.h"

namespace pelmora::py::json {

struct DumpOptions {
  bool ensure_ascii = true;
  bool sort_keys = false;
  const char* item_separator = ", ";
  const char* key_separator = ": ";
};

// Compact separators (",", ":"), as the add-on writes JSON into URLs and caches.
inline constexpr DumpOptions kCompact{.ensure_ascii = false, .item_separator = ",", .key_separator = ":"};

// json.dumps(value, ...): the JSON text (generalized UTF-8: lone surrogates of the value stay three-byte
// sequences, as in the str json.dumps returns). Raises TypeError for what JSON cannot hold and ValueError
// "Circular reference detected", as json.dumps does.
std::string dumps(PyObject* value, const DumpOptions& options = {});
// The same, as a Python str.
Ref dumps_text(PyObject* value, const DumpOptions& options = {});

// json.loads(text) for a str: raises json.JSONDecodeError with Python's message and position.
Ref loads(PyObject* text);

// For stored values, where a bad one counts as missing: json.loads(data.decode("utf-8")) of bytes, or an
// empty Ref where that would raise (bytes that are not UTF-8 or not JSON, nesting too deep).
Ref loads_bytes_or_null(std::string_view data);

}  // namespace pelmora::py::json
