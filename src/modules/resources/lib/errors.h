// The error rules shared by playback and the error display, for C++ callers.
#pragma once

#include "py/ref.h"

namespace pelmora::modules::resources::lib::errors {

// True when error, or an error its chain of explicit causes (else contexts) leads to, is an HTTP status error
// of the HTTP client module whose response has a status code from 500 to 599. error may be None.
bool is_temporary_service_error(PyObject* error);

}  // namespace pelmora::modules::resources::lib::errors
