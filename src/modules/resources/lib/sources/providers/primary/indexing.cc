// search_keys: the search keys of a batch of catalogue titles, one per title. The batch is joined with NUL
// between the titles (as "\0".join does, with its TypeError for an element that is not a str) and worked by
// the site engine in one pass over the joined text.
#include "engine/site/search_keys.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::indexing {

namespace {

const py::Signature search_keys_signature("search_keys", "titles");
py::Ref search_keys_function(PyObject*, const py::Arguments& args) {
  py::Ref separator = py::text(std::string_view("\0", 1));
  py::Ref joined = py::Ref::check(PyUnicode_Join(separator.get(), args[0]));
  std::vector<std::string> keys = engine::site::search_keys(py::utf8_keeping_surrogates(joined.get()));
  py::Ref list = py::new_list();
  for (const std::string& key : keys) {
    py::append(list.get(), py::text_keeping_surrogates(key).get());
  }
  return list;
}

PyMethodDef functions[] = {
    py::function<search_keys_signature, search_keys_function>("search_keys"),
    {},
};

void body(py::ModuleBody<py::NoState>& module) { module.add_functions(functions); }

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<py::NoState, body>("resources.lib.sources.providers.primary.indexing");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::indexing
