// The playback address rules for C++ callers (the router, the GUI): the same functions as the module's.
#pragma once

#include "py/ref.h"

namespace pelmora::modules::resources::lib::playback {

// The Kodi playback address of a playback record: its "url" with the header suffix rebuilt from the old
// suffix, the record's "headers" and "protocol_options".
py::Ref playback_url(PyObject* playback);
// video_url rewritten for Kodi's own input handling (an address that is not HTTP(S) comes back as it is).
py::Ref native_playback_url(PyObject* video_url);
// "native" or "ffmpegdirect"; ValueError for an unknown requested or configured backend.
py::Ref select_backend(PyObject* requested, PyObject* preferred, PyObject* available);

}  // namespace pelmora::modules::resources::lib::playback
