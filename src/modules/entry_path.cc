#include "modules/entry_path.h"

#include "py/call.h"
#include "py/text.h"

namespace pelmora::modules::entry_path {

py::Ref put_library_first(PyObject* entry) {
  py::Ref root = py::call(py::import_from("os.path", "dirname").get(), {py::attr(entry, "__file__").get()});
  py::Ref lib = py::call(py::import_from("os.path", "join").get(),
                         {root.get(), py::text("resources").get(), py::text("lib").get()});
  py::Ref path = py::import_from("sys", "path");
  if (PyList_Insert(path.get(), 0, lib.get()) < 0) py::rethrow();
  return root;
}

}  // namespace pelmora::modules::entry_path
