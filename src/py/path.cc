#include "py/path.h"

#include <cerrno>

#include "py/error.h"
#include "py/text.h"

namespace pelmora::py {

Ref join_path(PyObject* folder, std::string_view name) {
  std::string joined = utf8_keeping_surrogates(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return text_keeping_surrogates(joined);
}

std::string file_system_path(PyObject* path) {
  Ref encoded = Ref::check(PyUnicode_EncodeFSDefault(path));
  std::string bytes(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  // A file-system call would stop at the NUL and act on another path: refused, as the os functions do.
  if (bytes.find('\0') != std::string::npos) raise(PyExc_ValueError, "embedded null byte");
  return bytes;
}

void raise_os_error(int error_number, std::string_view message, PyObject* filename) {
  if (error_number == 0) raise(PyExc_OSError, message);
  errno = error_number;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
  rethrow();
}

void raise_os_error(const std::filesystem::filesystem_error& error) {
  const std::string& path = error.path1().native();
  Ref filename = Ref::check(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  raise_os_error(error.code().value(), error.what(), filename.get());
}

}  // namespace pelmora::py
