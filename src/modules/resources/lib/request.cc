#include "modules/resources/lib/request.h"

#include <string>

#include "engine/form/form.h"
#include "py/call.h"
#include "py/error.h"
#include "py/json.h"
#include "py/mapping.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::request {

py::Ref parameters(PyObject* query_string) {
  std::string query = py::utf8_keeping_surrogates(query_string);
  std::string_view rest(query);
  rest.remove_prefix(std::min(rest.find_first_not_of('?'), rest.size()));
  py::Ref result = py::new_dict();
  for (const engine::form::Field& field : engine::form::decode(rest, engine::form::Blanks::drop)) {
    py::set_item(result.get(), py::text_keeping_surrogates(field.name).get(),
                 py::text_keeping_surrogates(field.value).get());
  }
  return result;
}

py::Ref json_value(PyObject* text) {
  try {
    return py::json::loads(text);
  } catch (const py::Error& error) {
    if (!error.matches(PyExc_RecursionError)) throw;
    py::raise_from(PyExc_ValueError, "JSON text is nested too deeply", error);
  }
}

}  // namespace pelmora::modules::resources::lib::request
