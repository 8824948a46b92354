// The text helpers as module functions: each takes any value, in the text form its rule reads, and gives
// its result as a str. The rules themselves live in the text engine (engine/text/rules.h), shared with the
// other modules.
#include "modules/definitions.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::shared::text {

namespace {

const py::Signature normalized_signature("normalized", "value");
py::Ref normalized_function(PyObject*, const py::Arguments& args) {
  return py::text_keeping_surrogates(normalized(key_form(args[0])));
}

const py::Signature clean_text_signature("clean_text", "value");
py::Ref clean_text_function(PyObject*, const py::Arguments& args) {
  return py::text_keeping_surrogates(clean_text(display_form(args[0])));
}

const py::Signature language_label_signature("language_label", "value");
py::Ref language_label_function(PyObject*, const py::Arguments& args) {
  return py::text(language_label(key_form(args[0])));
}

const py::Signature content_name_signature("content_name", "value");
py::Ref content_name_function(PyObject*, const py::Arguments& args) {
  return py::text_keeping_surrogates(content_name(display_form(args[0])));
}

const py::Signature is_option_label_signature("is_option_label", "value");
py::Ref is_option_label_function(PyObject*, const py::Arguments& args) {
  return py::boolean(is_option_label(key_form(args[0])));
}

PyMethodDef functions[] = {
    py::function<normalized_signature, normalized_function>("normalized"),
    py::function<clean_text_signature, clean_text_function>("clean_text"),
    py::function<language_label_signature, language_label_function>("language_label"),
    py::function<content_name_signature, content_name_function>("content_name"),
    py::function<is_option_label_signature, is_option_label_function>("is_option_label"),
    {},
};

void body(py::ModuleBody<py::NoState>& module) { module.add_functions(functions); }

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<py::NoState, body>("resources.lib.sources.shared.text");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::text
