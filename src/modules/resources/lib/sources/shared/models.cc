// The two frozen value records that the description parser produces: ContentLink, one link with the label
// the description shows for it, and ContentEntry, one piece of content with its links.
#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/record.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources::shared::models {

namespace {

struct State {
  py::Ref content_link, content_entry;
  auto refs() { return std::tie(content_link, content_entry); }
};

constexpr const char* kLinkFields[] = {"url", "label", "language", "referer", "needs_title"};

// ContentLink.to_dict(): a new dict of the five fields, in field order.
PyObject* to_dict(PyObject* self, PyObject*) {
  return py::guard([&] {
    py::Ref result = py::new_dict();
    for (const char* name : kLinkFields) {
      if (PyDict_SetItemString(result.get(), name, py::attr(self, name).get()) < 0) py::rethrow();
    }
    return result;
  });
}

PyMethodDef link_methods[] = {
    {"to_dict", &to_dict, METH_NOARGS, nullptr},
    {},
};

const py::RecordType content_link("resources.lib.sources.shared.models.ContentLink",
                                  "url, label, language=, referer=, needs_title=", link_methods);
// Every entry built without options gets a list of its own.
const py::RecordType content_entry("resources.lib.sources.shared.models.ContentEntry",
                                   "name, identity, group=, options=[]");

void body(py::ModuleBody<State>& module) {
  py::Ref empty = py::text("");
  module.state.content_link = module.add_type("ContentLink", content_link, {empty.get(), empty.get(), Py_False});
  module.state.content_entry = module.add_type("ContentEntry", content_entry, {empty.get()});
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.shared.models");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::models
