// File-system paths between Python and C++, as Python's os module takes them: str paths may hold lone
// surrogates (the undecodable bytes of a file name), which every conversion here keeps.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "py/ref.h"

namespace pelmora::py {

// os.path.join(folder, name) for a str folder and a plain name.
Ref join_path(PyObject* folder, std::string_view name);
// os.fsencode(path) for a str: the bytes that file-system calls and SQLite take. ValueError "embedded null
// byte" for a path holding NUL, as the os functions raise.
std::string file_system_path(PyObject* path);

// Raises OSError(error_number, strerror, filename) as the os functions do (its subclass by errno, such as
// FileNotFoundError); an error number of 0 raises OSError(message).
[[noreturn]] void raise_os_error(int error_number, std::string_view message, PyObject* filename);
// The same for a failure of std::filesystem, with the first path it names.
[[noreturn]] void raise_os_error(const std::filesystem::filesystem_error& error);

}  // namespace pelmora::py
