// The status toast: a short, silent Kodi notification headed by the product name. Kodi's dialog module is
// looked up at each call, so importing this module loads nothing else.
#include "modules/definitions.h"
#include "modules/resources/lib/formatting.h"
#include "py/call.h"
#include "py/module.h"
#include "py/number.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::feedback {

namespace {

const py::Signature show_status_signature("show_status", "message");
py::Ref show_status_function(PyObject*, const py::Arguments& args) {
  py::Ref xbmcgui = py::import("xbmcgui");
  py::Ref dialog = py::call_method(xbmcgui.get(), "Dialog");
  py::Ref heading = py::text(formatting::format_text(std::string_view("Pelmora")));
  py::Ref message = py::text_keeping_surrogates(formatting::format_text(args[0]));
  py::Ref options = py::keywords({{"time", py::integer(2000).get()}, {"sound", Py_False}});
  py::call_method(dialog.get(), "notification",
                  {heading.get(), message.get(), py::attr(xbmcgui.get(), "NOTIFICATION_INFO").get()}, options.get());
  return py::none();
}

PyMethodDef functions[] = {
    py::function<show_status_signature, show_status_function>("show_status"),
    {},
};

void body(py::ModuleBody<py::NoState>& module) { module.add_functions(functions); }

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<py::NoState, body>("resources.lib.feedback");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::feedback
