// The reader of player pages: read_sources(content, page_url, live=False) gives the source groups of one
// page, each {"url", "headers", "variants"}, in the first form the page offers:
//   1. a script of type application/json holding a non-empty list of groups whose addresses are all
//      absolute http(s) addresses without "|": taken as given;
//   2. video elements: one group per element, a variant per address (a source's type as its "mime_type");
//   3. media addresses in script text: one group with a variant per address, in document order.
// A live page's groups and variants are marked live and carry a MIME type (the one given, else the one the
// address suffix names, else none). A page without sources gives an empty list; nothing on a page raises.
#include <optional>
#include <string>

#include "engine/html/document.h"
#include "engine/streams/player_page.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/json.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::streams::pages {

namespace {

namespace streams = engine::streams;
namespace html = engine::html;

bool is_address(PyObject* value, std::string_view base) {
  if (!PyUnicode_Check(value)) return false;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (!text) {
    PyErr_Clear();
    return false;
  }
  std::optional<std::string> address = streams::media_address({text, static_cast<std::size_t>(size)}, base);
  return address && *address == std::string_view(text, static_cast<std::size_t>(size));
}

// A headers entry: absent, or a dict of text to text.
bool is_headers(PyObject* record) {
  PyObject* headers = PyDict_GetItemString(record, "headers");
  if (!headers) return true;
  if (!PyDict_Check(headers)) return false;
  PyObject* name;
  PyObject* value;
  for (Py_ssize_t position = 0; PyDict_Next(headers, &position, &name, &value);) {
    if (!PyUnicode_Check(name) || !PyUnicode_Check(value)) return false;
  }
  return true;
}

bool is_stream(PyObject* record, std::string_view base) {
  if (!PyDict_Check(record) || !is_headers(record)) return false;
  PyObject* url = PyDict_GetItemString(record, "url");
  return url && is_address(url, base);
}

bool is_group_list(PyObject* value, std::string_view base) {
  if (!PyList_Check(value) || PyList_GET_SIZE(value) == 0) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
    PyObject* group = PyList_GET_ITEM(value, i);
    if (!is_stream(group, base)) return false;
    PyObject* variants = PyDict_GetItemString(group, "variants");
    if (!variants || !PyList_Check(variants)) return false;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(variants); ++j) {
      if (!is_stream(PyList_GET_ITEM(variants, j), base)) return false;
    }
  }
  return true;
}

// The first JSON script that holds a group list, decoded; an empty Ref when none does. Text that is not
// JSON, or nests beyond what the decoder takes, is no group list.
py::Ref json_groups(const html::Node& root, std::string_view base) {
  for (const std::string& text : streams::json_scripts(root)) {
    py::Ref value = py::json::loads_bytes_or_null(text);
    if (value && is_group_list(value.get(), base)) return value;
  }
  return {};
}

py::Ref stream_record(std::string_view url, std::string_view mime_type) {
  py::Ref record = py::new_dict();
  py::set_item(record.get(), py::text("url").get(), py::text(url).get());
  py::set_item(record.get(), py::text("headers").get(), py::new_dict().get());
  if (!mime_type.empty()) py::set_item(record.get(), py::text("mime_type").get(), py::text(mime_type).get());
  return record;
}

py::Ref group_record(std::string_view url, py::Ref variants) {
  py::Ref group = py::new_dict();
  py::set_item(group.get(), py::text("url").get(), py::text(url).get());
  py::set_item(group.get(), py::text("headers").get(), py::new_dict().get());
  py::set_item(group.get(), py::text("variants").get(), variants.get());
  return group;
}

py::Ref page_groups(const html::Node& root, std::string_view base) {
  if (py::Ref given = json_groups(root, base)) return given;
  py::Ref groups = py::new_list();
  for (const streams::Group& group : streams::video_groups(root, base)) {
    py::Ref variants = py::new_list();
    for (const streams::Variant& variant : group.variants) py::append(variants.get(), stream_record(variant.url, variant.mime_type).get());
    py::append(groups.get(), group_record(group.url, variants).get());
  }
  if (PyList_GET_SIZE(groups.get())) return groups;
  std::vector<std::string> addresses = streams::script_media(root, base);
  if (addresses.empty()) return groups;
  py::Ref variants = py::new_list();
  for (const std::string& address : addresses) py::append(variants.get(), stream_record(address, "").get());
  py::append(groups.get(), group_record(addresses.front(), variants).get());
  return groups;
}

// Live streams: "is_live" true and a "mime_type" on every group and variant that lacks them.
void mark_live(PyObject* record, PyObject* fallback_mime) {
  py::Ref live = py::text("is_live");
  if (!py::contains(record, live.get())) py::set_item(record, live.get(), Py_True);
  py::Ref mime = py::text("mime_type");
  if (py::contains(record, mime.get())) return;
  std::string_view guessed = streams::suffix_mime_type(py::utf8_keeping_surrogates(py::item(record, py::text("url").get()).get()));
  py::set_item(record, mime.get(), guessed.empty() ? fallback_mime : py::text(guessed).get());
}

const py::Signature read_sources_signature("read_sources", "content, page_url, live=");
py::Ref read_sources(PyObject*, const py::Arguments& args) {
  std::string base = py::utf8_keeping_surrogates(args[1]);
  html::Document document = PyBytes_Check(args[0])
                                ? html::Document::parse_bytes({PyBytes_AS_STRING(args[0]), static_cast<std::size_t>(PyBytes_GET_SIZE(args[0]))})
                                : html::Document::parse_text(py::utf8_keeping_surrogates(args[0]));
  py::Ref groups = page_groups(document.root(), base);
  if (!args.given(2) || !py::truthy(args[2])) return groups;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(groups.get()); ++i) {
    PyObject* group = PyList_GET_ITEM(groups.get(), i);
    py::Ref variants = py::item(group, py::text("variants").get());
    py::Ref first_mime = py::none();
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(variants.get()); ++j) {
      PyObject* variant = PyList_GET_ITEM(variants.get(), j);
      mark_live(variant, Py_None);
      if (j == 0) first_mime = py::item(variant, py::text("mime_type").get());
    }
    mark_live(group, first_mime.get());
  }
  return groups;
}

PyMethodDef functions[] = {
    py::function<read_sources_signature, read_sources>("read_sources"),
    {},
};

void body(py::ModuleBody<py::NoState>& module) { module.add_functions(functions); }

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<py::NoState, body>("resources.lib.sources.providers.primary.streams.pages");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::streams::pages
