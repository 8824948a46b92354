// Small downloads from outside services (the notice document, the visitor counter) through an HTTP
// session given by the caller: https on every hop, each redirect checked before it is sent, a total
// deadline over every hop and the body, and the body read under a byte bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "py/ref.h"

namespace pelmora::modules::resources::lib::download {

// The body of a GET of an https url with the given headers (a dict) and (connect, read) timeout, with
// certificates verified. Redirects are followed here, to https addresses only: a hop to any other address
// ends the download before anything is sent to it. The status is checked before any of the body is read
// (an HTTP error status raises the session's HTTPError), and the body is read chunk by chunk. None when
// the download is refused: a url or hop that is not https, the deadline reached between hops, or more
// than limit bytes received. The response is closed on every path. Raises the session's request errors,
// and engine::Error for a redirect that cannot be resolved.
std::optional<std::string> get(PyObject* session, std::string url, PyObject* headers, PyObject* timeout,
                               double deadline_seconds, std::size_t limit);

}  // namespace pelmora::modules::resources::lib::download
