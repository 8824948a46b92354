// The text rules of the formatting module for C++ callers (the GUI, the status toast): the same functions as
// the module's, on Python values, giving UTF-8 texts or new Python objects.
#pragma once

#include <string>

#include "py/ref.h"

namespace pelmora::modules::resources::lib::formatting {

// format_text: the house style of str(value).
std::string format_text(PyObject* value);
std::string format_text(std::string_view text);
// format_heading: the house style of the cleaned text, in the accent colour.
std::string format_heading(PyObject* value);
std::string format_heading(std::string_view text);
// format_quality: the cleaned text with the quality tokens in capitals.
std::string format_quality(PyObject* value);
// format_info: a new dict, the text fields of info in the house style.
py::Ref format_info(PyObject* info);
// format_item: a new dict with "label", "title" and "secondary".
py::Ref format_item(PyObject* item);
// prepare_info: a new dict with the display title and a plot that says more than the title. plot_key, when
// given, receives the comparison key of the cleaned plot (the empty text when the plot was emptied).
py::Ref prepare_info(PyObject* info, std::string_view fallback = "Pelmora", std::string* plot_key = nullptr);
// format_details: the information text of a title's details record.
std::string format_details(PyObject* data);

}  // namespace pelmora::modules::resources::lib::formatting
