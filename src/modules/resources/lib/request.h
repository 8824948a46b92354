// What the plugin entry and the router read from one plugin request, by the same rules in both.
#pragma once

#include "py/ref.h"

namespace pelmora::modules::resources::lib::request {

// The request parameters of a query string, as dict(parse_qsl(query.lstrip("?"))) gives them: "&"
// separates, "+" is a blank, escapes are read as UTF-8 (invalid bytes as U+FFFD), pairs without "=" or
// with an empty value are dropped, and a repeated name keeps its last value.
py::Ref parameters(PyObject* query_string);

// json.loads of a request or document text, where a nesting too deep for the interpreter is a ValueError
// like every other undecodable text (never a RecursionError).
py::Ref json_value(PyObject* text);

}  // namespace pelmora::modules::resources::lib::request
