// Text between Python and C++: engines work on UTF-8. Python text may hold lone surrogates (for example
// from "\ud800" escapes in JSON); each conversion states how it treats them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "py/ref.h"

namespace pelmora::py {

// The UTF-8 form of a str, valid while the str lives; a lone surrogate raises UnicodeEncodeError, as
// encoding to UTF-8 does in Python. Any other type raises TypeError naming what was expected.
std::string_view utf8(PyObject* text);
// The UTF-8 form with lone surrogates kept as their three-byte sequences, so that text passed through an
// engine and back keeps them (Python's "surrogatepass").
std::string utf8_keeping_surrogates(PyObject* text);

// A str from UTF-8; invalid sequences raise UnicodeDecodeError.
Ref text(std::string_view utf8);
// A str from UTF-8 that may hold surrogates written by utf8_keeping_surrogates.
Ref text_keeping_surrogates(std::string_view utf8);
// A str from bytes that should be UTF-8 but come from outside (addresses, server texts): invalid sequences
// become U+FFFD, never an error.
Ref text_replacing_invalid(std::string_view bytes);
// bytes from raw bytes.
Ref bytes(std::string_view data);

bool is_text(PyObject* object) noexcept;

// The bytes that stand for a name or value in a form or query, as urlencode takes them: a bytes object as
// it is, a str in UTF-8, any other value as str(value) in UTF-8.
std::string form_text(PyObject* value);

// A tuple of interned texts, for the keys a module looks values up by: made once in the module's body and
// kept in its state, read with PyTuple_GET_ITEM by the index of each text.
Ref interned_texts(std::initializer_list<const char*> texts);

}  // namespace pelmora::py
