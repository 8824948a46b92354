// Downloads that must stay on https: a GET through the HTTP module's Session whose redirects are followed
// by hand, each hop checked before it is sent, so that nothing ever goes to an address of another scheme.
// Used by the start-up notice and the self-update.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "py/ref.h"

namespace pelmora::modules::resources::lib::https_fetch {

// How a fetch ended: with the final response, or before a hop that it did not send.
enum class Outcome { Response, InsecureHop, TooManyRedirects, DeadlinePassed };

struct Fetched {
  Outcome outcome;
  py::Ref response;  // the final response (streamed, its body unread; the caller closes it), or empty
};

// The redirects a fetch follows at most, as the HTTP module's sessions do.
constexpr int kMaxRedirects = 30;

bool is_https(std::string_view url);

// GET of url (https) with the headers (a dict) and the (connect, read) timeout, redirects followed up to
// max_redirects, a redirect's body never read, the whole exchange (hops and the final body's read) within
// deadline seconds. The HTTP module's errors pass out; an address a redirect cannot be resolved against
// throws engine::Error.
Fetched get(PyObject* session, std::string url, PyObject* headers, PyObject* timeout, double deadline,
            int max_redirects);

// Hands each chunk of a streamed response's body (iter_content of chunk_size bytes) to take, until the body
// ends or take returns false; returns whether the body was read to its end.
bool read_chunks(PyObject* response, Py_ssize_t chunk_size, const std::function<bool(std::string_view)>& take);

}  // namespace pelmora::modules::resources::lib::https_fetch
