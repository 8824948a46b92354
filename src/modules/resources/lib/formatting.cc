// The house text style as module functions, and the item labels and information text built on it. The rules
// are the style engine's; this face reads the records (plain dicts), never changes them, and gives texts
// and new dicts back.
#include "modules/resources/lib/formatting.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/style/style.h"
#include "engine/text/unicode.h"
#include "modules/definitions.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/call.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::formatting {

namespace {

namespace style = engine::style;
namespace text = sources::shared::text;

// The text fields of Kodi's video information that are shown in the house style.
constexpr const char* kInfoTextFields[] = {"title", "originaltitle", "tvshowtitle", "plot",     "plotoutline", "tagline",
                                           "genre", "studio",        "tag",         "director", "writer"};

const style::TextRules& text_rules() {
  static const style::TextRules rules{
      [](std::string_view value) { return text::clean_text(value); },
      [](std::string_view value) { return text::normalized(value); },
  };
  return rules;
}

py::Ref key(const char* name) { return py::text(name); }
py::Ref out(std::string_view utf8) { return py::text_keeping_surrogates(utf8); }

// clean_text of any value (None and other false values give the empty text).
std::string cleaned(PyObject* value) { return text::clean_text(text::display_form(value)); }
std::string key_of(PyObject* value) { return text::normalized(text::key_form(value)); }

// mapping.get(name, fallback) with a text key.
py::Ref field(PyObject* mapping, const char* name, PyObject* fallback = Py_None) {
  return py::get(mapping, key(name).get(), fallback);
}

py::Ref empty_dict() { return py::new_dict(); }

// The items of a list or tuple (or any sequence), borrowed from the returned sequence.
struct Items {
  py::Ref sequence;
  Py_ssize_t size() const { return PySequence_Fast_GET_SIZE(sequence.get()); }
  PyObject* operator[](Py_ssize_t i) const { return PySequence_Fast_GET_ITEM(sequence.get(), i); }
};
Items items_of(PyObject* values) { return {py::Ref::check(PySequence_Fast(values, "expected a sequence"))}; }

style::ItemParts parts_of(std::string name, PyObject* info, PyObject* item) {
  style::ItemParts parts;
  parts.name = std::move(name);
  py::Ref year = field(info, "year");
  if (py::truthy(year.get())) parts.year = text::key_form(year.get());
  if (item) {
    py::Ref language = field(item, "language", py::text("").get());
    style::find_languages(py::utf8_keeping_surrogates(language.get()), parts.languages);
    if (py::truthy(language.get())) parts.language = cleaned(language.get());
    parts.quality = cleaned(field(item, "quality").get());
    py::Ref channel = field(item, "channel_number");
    if (py::truthy(channel.get())) parts.channel = text::key_form(channel.get());
    py::Ref count = field(item, "item_count");
    if (py::truthy(count.get())) {
      parts.count = text::key_form(count.get()) + (py::equal(count.get(), py::integer(1).get()) ? " item" : " itens");
    }
    py::Ref kind = field(item, "kind");
    if (py::is_text(kind.get())) parts.role = style::menu_role(py::utf8_keeping_surrogates(kind.get()));
  }
  return parts;
}

style::ItemLabel label_of(std::string name, PyObject* info, PyObject* item) {
  return style::item_label(parts_of(std::move(name), info, item), text_rules());
}

style::ItemLabel item_label(PyObject* item) {
  std::string name = cleaned(py::item(item, key("name").get()).get());
  py::Ref info = py::contains(item, key("info").get()) ? py::item(item, key("info").get()) : empty_dict();
  return label_of(std::move(name), info.get(), item);
}

py::Ref label_record(const style::ItemLabel& label) {
  py::Ref result = empty_dict();
  py::set_item(result.get(), key("label").get(), out(label.label).get());
  py::set_item(result.get(), key("title").get(), out(label.title).get());
  py::set_item(result.get(), key("secondary").get(), out(label.secondary).get());
  return result;
}

std::vector<std::string> unique_values(PyObject* values, const std::vector<std::string>& excluded_keys) {
  std::vector<std::string> result;
  if (!py::truthy(values)) return result;
  py::Ref list = py::is_text(values) ? py::tuple({values}) : py::Ref::borrow(values);
  std::vector<std::string> seen = excluded_keys;
  Items items = items_of(list.get());
  for (Py_ssize_t i = 0; i < items.size(); ++i) {
    std::string value = cleaned(items[i]);
    if (value.empty()) continue;
    std::string value_key = text::normalized(value);
    if (std::find(seen.begin(), seen.end(), value_key) != seen.end()) continue;
    seen.push_back(std::move(value_key));
    result.push_back(std::move(value));
  }
  return result;
}

std::vector<std::string> keys_of(PyObject* values) {
  std::vector<std::string> keys;
  if (!values || values == Py_None) return keys;
  Items items = items_of(values);
  for (Py_ssize_t i = 0; i < items.size(); ++i) keys.push_back(key_of(items[i]));
  return keys;
}

py::Ref text_list(const std::vector<std::string>& values) {
  py::Ref list = py::new_list();
  for (const std::string& value : values) {
    py::append(list.get(), out(value).get());
  }
  return list;
}

// --- module functions ---------------------------------------------------------------------------------------

const py::Signature color_text_signature("color_text", "text, role=");
py::Ref color_text_function(PyObject*, const py::Arguments& args) {
  std::optional<style::Role> role = style::Role::text;
  if (args.given(1)) {
    role = py::is_text(args[1]) ? style::role_named(py::utf8_keeping_surrogates(args[1])) : std::nullopt;
    if (!role) {
      PyErr_SetObject(PyExc_KeyError, args[1]);
      py::rethrow();
    }
  }
  return out(style::colored(py::utf8_keeping_surrogates(args[0]), *role));
}

const py::Signature format_text_signature("format_text", "text");
py::Ref format_text_function(PyObject*, const py::Arguments& args) { return out(format_text(args[0])); }

const py::Signature format_heading_signature("format_heading", "text");
py::Ref format_heading_function(PyObject*, const py::Arguments& args) { return out(format_heading(args[0])); }

const py::Signature format_quality_signature("format_quality", "value");
py::Ref format_quality_function(PyObject*, const py::Arguments& args) { return out(format_quality(args[0])); }

const py::Signature format_fact_signature("format_fact", "text");
py::Ref format_fact_function(PyObject*, const py::Arguments& args) {
  return out(style::fact(py::utf8_keeping_surrogates(args[0])));
}

const py::Signature format_info_signature("format_info", "info");
py::Ref format_info_function(PyObject*, const py::Arguments& args) { return format_info(args[0]); }

const py::Signature format_item_signature("format_item", "item");
py::Ref format_item_function(PyObject*, const py::Arguments& args) { return format_item(args[0]); }

const py::Signature prepare_info_signature("prepare_info", "info, fallback=");
py::Ref prepare_info_function(PyObject*, const py::Arguments& args) {
  return prepare_info(args[0], args.given(1) ? text::display_form(args[1]) : std::string("Pelmora"));
}

const py::Signature unique_values_signature("unique_values", "values, excluded=");
py::Ref unique_values_function(PyObject*, const py::Arguments& args) {
  return text_list(unique_values(args[0], keys_of(args.given(1) ? args[1] : nullptr)));
}

const py::Signature format_details_signature("format_details", "data");
py::Ref format_details_function(PyObject*, const py::Arguments& args) { return out(format_details(args[0])); }

PyMethodDef functions[] = {
    py::function<color_text_signature, color_text_function>("color_text"),
    py::function<format_text_signature, format_text_function>("format_text"),
    py::function<format_heading_signature, format_heading_function>("format_heading"),
    py::function<format_quality_signature, format_quality_function>("format_quality"),
    py::function<format_fact_signature, format_fact_function>("format_fact"),
    py::function<format_info_signature, format_info_function>("format_info"),
    py::function<format_item_signature, format_item_function>("format_item"),
    py::function<prepare_info_signature, prepare_info_function>("prepare_info"),
    py::function<unique_values_signature, unique_values_function>("unique_values"),
    py::function<format_details_signature, format_details_function>("format_details"),
    {},
};

void body(py::ModuleBody<py::NoState>& module) {
  py::Ref palette = empty_dict();
  for (const style::RoleColor& entry : style::kPalette) {
    py::set_item(palette.get(), out(entry.role).get(), out(entry.color).get());
  }
  module.add("PALETTE", palette);
  py::Ref roles = empty_dict();
  for (const style::KindRole& entry : style::kMenuRoles) {
    py::set_item(roles.get(), out(entry.kind).get(), out(style::role_name(entry.role)).get());
  }
  module.add("MENU_ROLES", roles);
  module.add("LANGUAGES", py::tuple({out(style::kLanguages[0]).get(), out(style::kLanguages[1]).get(),
                                     out(style::kLanguages[2]).get()}));
  module.add("LANGUAGE_GROUP", out(style::kLanguageGroup));
  module.add_functions(functions);
}

}  // namespace

std::string format_text(PyObject* value) { return style::house_style(text::key_form(value)); }
std::string format_text(std::string_view value) { return style::house_style(value); }

std::string format_heading(PyObject* value) { return format_heading(text::display_form(value)); }
std::string format_heading(std::string_view value) {
  return style::colored(style::house_style(text::clean_text(value)), style::Role::accent);
}

std::string format_quality(PyObject* value) {
  return style::quality_label(text::clean_text(text::key_form(value)));
}

py::Ref format_info(PyObject* info) {
  py::Ref copy = py::dict_of(info);
  for (const char* name : kInfoTextFields) {
    py::Ref value = field(copy.get(), name);
    if (py::is_text(value.get())) {
      if (py::truthy(value.get())) py::set_item(copy.get(), key(name).get(), out(format_text(value.get())).get());
    } else if (PyList_Check(value.get()) || PyTuple_Check(value.get())) {
      Items items = items_of(value.get());
      py::Ref list = py::new_list();
      for (Py_ssize_t i = 0; i < items.size(); ++i) {
        py::Ref entry = py::is_text(items[i]) ? out(format_text(items[i])) : py::Ref::borrow(items[i]);
        py::append(list.get(), entry.get());
      }
      py::set_item(copy.get(), key(name).get(), list.get());
    }
  }
  return copy;
}

py::Ref format_item(PyObject* item) { return label_record(item_label(item)); }

py::Ref prepare_info(PyObject* info, std::string_view fallback, std::string* plot_key_out) {
  py::Ref copy = py::dict_of(info);
  py::Ref title = field(copy.get(), "title");
  std::string cleaned_title = py::truthy(title.get()) ? cleaned(title.get()) : text::clean_text(fallback);
  // The display title is that of an item named by the cleaned title, whose name is cleaned again.
  std::string shown = style::display_title(parts_of(text::clean_text(cleaned_title), copy.get(), nullptr), text_rules());
  py::set_item(copy.get(), key("title").get(), out(shown).get());
  std::string plot = cleaned(field(copy.get(), "plot").get());
  std::string plot_key = text::normalized(plot);
  if (plot_key == text::normalized(cleaned_title) || plot_key == text::normalized(shown) ||
      style::is_count_only_plot(plot)) {
    py::set_item(copy.get(), key("plot").get(), py::text("").get());
    plot_key.clear();
  }
  if (plot_key_out) *plot_key_out = std::move(plot_key);
  return copy;
}

std::string format_details(PyObject* data) {
  py::Ref info = py::dict_of(field(data, "info", empty_dict().get()).get());
  if (!py::contains(info.get(), key("title").get())) {
    py::Ref title = field(data, "title");
    py::set_item(info.get(), key("title").get(), py::truthy(title.get()) ? title.get() : py::text("Informações").get());
  }
  style::ItemLabel label = label_of(cleaned(py::item(info.get(), key("title").get()).get()), info.get(), nullptr);
  py::Ref prepared = prepare_info(info.get());
  bool live = py::truthy(field(data, "is_live").get());

  std::vector<std::string> blocks;
  blocks.push_back(format_heading(std::string_view(label.title)));
  if (!label.secondary.empty()) blocks.push_back(style::colored("[I]" + label.secondary + "[/I]", style::Role::muted));
  if (live) blocks.push_back(format_heading(std::string_view("Transmissão:")) + " " + style::fact("Ao vivo"));
  std::vector<std::string> excluded;
  if (live) excluded.push_back(text::normalized("TV ao vivo"));
  std::vector<std::string> genres = unique_values(field(prepared.get(), "genre").get(), excluded);
  if (!genres.empty()) {
    blocks.push_back(format_heading(std::string_view("Categorias:")) + " " +
                     engine::text::join(genres, " \u2022 "));
  }
  std::vector<std::string> keyword_excluded;
  for (const std::string& genre : genres) keyword_excluded.push_back(text::normalized(genre));
  keyword_excluded.push_back(text::normalized(label.title));
  std::vector<std::string> keywords = unique_values(field(prepared.get(), "tag").get(), keyword_excluded);
  if (!keywords.empty()) {
    blocks.push_back(format_heading(std::string_view("Palavras-chave:")) + " " +
                     engine::text::join(keywords, " \u2022 "));
  }
  py::Ref entries = field(data, "items");
  if (py::truthy(entries.get())) {
    Items items = items_of(entries.get());
    bool episodes = true;
    for (Py_ssize_t i = 0; i < items.size() && episodes; ++i) {
      py::Ref entry_info = field(items[i], "info", empty_dict().get());
      episodes = py::text_equals(field(entry_info.get(), "mediatype").get(), "episode");
    }
    Py_ssize_t count = items.size();
    const char* unit = episodes ? (count == 1 ? "episódio" : "episódios") : (count == 1 ? "item" : "itens");
    blocks.push_back(format_heading(std::string_view("Conteúdo:")) + " " + std::to_string(count) + " " + unit);
  }
  py::Ref added = field(prepared.get(), "dateadded");
  if (py::truthy(added.get())) {
    std::string date = cleaned(added.get());
    if (std::optional<std::string> shown = style::shown_date(date)) date = std::move(*shown);
    blocks.push_back(format_heading(std::string_view("Publicado:")) + " " + date);
  }
  py::Ref plot = field(prepared.get(), "plot");
  if (py::truthy(plot.get())) {
    blocks.push_back(format_heading(std::string_view("Sinopse")) + "\n" + py::utf8_keeping_surrogates(plot.get()));
  }
  return style::house_style(engine::text::join(blocks, "\n\n"));
}

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<py::NoState, body>("resources.lib.formatting");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::formatting
