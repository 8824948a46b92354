#include "modules/resources/lib/sources/shared/text_rules.h"

#include "py/call.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources::shared::text {

std::string key_form(PyObject* value) {
  if (PyUnicode_CheckExact(value)) return py::utf8_keeping_surrogates(value);
  py::Ref printed = py::Ref::check(PyObject_Str(value));
  return py::utf8_keeping_surrogates(printed.get());
}

std::string display_form(PyObject* value) {
  if (!py::truthy(value)) return {};
  return key_form(value);
}

}  // namespace pelmora::modules::resources::lib::sources::shared::text
