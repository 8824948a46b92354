#include "py/args.h"

#include <algorithm>
#include <stdexcept>

#include "py/error.h"

namespace pelmora::py {

namespace {

// "'a'", "'a' and 'b'", "'a', 'b' and 'c'", as the interpreter lists missing arguments.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? (names.size() > 2 ? ", and " : " and ") : ", ";
    text += "'" + names[i] + "'";
  }
  return text;
}

std::string plural(std::size_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

std::vector<std::string> parameter_items(std::string_view parameters) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= parameters.size()) {
    std::size_t comma = std::min(parameters.find(',', start), parameters.size());
    std::string_view item = parameters.substr(start, comma - start);
    start = comma + 1;
    auto begin = item.find_first_not_of(' ');
    if (begin == std::string_view::npos) continue;
    items.emplace_back(item.substr(begin, item.find_last_not_of(' ') - begin + 1));
  }
  return items;
}

const Signature::Layout& Signature::layout() const {
  if (parsed_.load(std::memory_order_acquire)) return layout_;
  std::lock_guard<std::mutex> lock(parsing_);
  if (!parsed_.load(std::memory_order_relaxed)) {
    Layout layout;
    bool keyword_only = false;
    for (const std::string& item : parameter_items(text_)) {
      if (item == "/") {
        for (auto& parameter : layout.parameters) parameter.positional_only = true;
      } else if (item == "*") {
        keyword_only = true;
      } else if (item.rfind("**", 0) == 0) {
        layout.collects_keywords = true;
      } else if (item[0] == '*') {
        layout.collects_rest = true;
        keyword_only = true;
      } else {
        Parameter parameter;
        parameter.has_default = item.back() == '=';
        parameter.name = parameter.has_default ? item.substr(0, item.size() - 1) : item;
        parameter.keyword_only = keyword_only;
        if (!keyword_only) ++layout.positional;
        layout.parameters.push_back(std::move(parameter));
      }
    }
    if (layout.parameters.size() > kMaxParameters) {
      throw std::length_error("too many parameters in " + std::string(function_));
    }
    layout_ = std::move(layout);
    parsed_.store(true, std::memory_order_release);
  }
  return layout_;
}

void Signature::fail(const std::string& message) const {
  raise(PyExc_TypeError, std::string(function_) + "() " + message);
}

Arguments Signature::parse(PyObject* const* args, Py_ssize_t count, PyObject* keyword_names) const {
  const Layout& l = layout();
  Arguments result;
  auto given = static_cast<std::size_t>(PyVectorcall_NARGS(count));
  if (given > l.positional && !l.collects_rest) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < l.positional; ++i) required += l.parameters[i].has_default ? 0 : 1;
    std::string takes = required == l.positional ? plural(l.positional, "positional argument")
                                                : "from " + std::to_string(required) + " to " +
                                                      std::to_string(l.positional) + " positional arguments";
    fail("takes " + takes + " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given");
  }
  std::size_t bound = std::min(given, l.positional);
  for (std::size_t i = 0; i < bound; ++i) result.values_[i] = args[i];
  if (l.collects_rest) {
    result.rest_ = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(given - bound)));
    for (std::size_t i = bound; i < given; ++i) {
      PyTuple_SET_ITEM(result.rest_.get(), static_cast<Py_ssize_t>(i - bound), Py_NewRef(args[i]));
    }
  }
  if (keyword_names) {
    Py_ssize_t keywords = PyTuple_GET_SIZE(keyword_names);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      bind_keyword(result, PyTuple_GET_ITEM(keyword_names, k), args[static_cast<Py_ssize_t>(given) + k], bound);
    }
  }
  check_complete(result);
  return result;
}

Arguments Signature::parse(PyObject* args, PyObject* kwargs) const {
  std::vector<PyObject*> flat;
  Py_ssize_t count = args ? PyTuple_GET_SIZE(args) : 0;
  for (Py_ssize_t i = 0; i < count; ++i) flat.push_back(PyTuple_GET_ITEM(args, i));
  Ref names;
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    names = Ref::check(PyTuple_New(PyDict_GET_SIZE(kwargs)));
    Py_ssize_t position = 0, index = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      PyTuple_SET_ITEM(names.get(), index++, Py_NewRef(key));
      flat.push_back(value);
    }
  }
  // The values stay owned by args and kwargs, which outlive the parsed arguments.
  return parse(flat.data(), count, names.get());
}

void Signature::bind_keyword(Arguments& result, PyObject* name, PyObject* value, std::size_t positional_count) const {
  const Layout& l = layout();
  for (std::size_t i = 0; i < l.parameters.size(); ++i) {
    const Parameter& parameter = l.parameters[i];
    if (PyUnicode_CompareWithASCIIString(name, parameter.name.c_str()) != 0) continue;
    if (parameter.positional_only) break;
    if (i < positional_count || result.values_[i]) fail("got multiple values for argument '" + parameter.name + "'");
    result.values_[i] = value;
    return;
  }
  if (l.collects_keywords) {
    if (!result.keywords_) result.keywords_ = Ref::check(PyDict_New());
    if (PyDict_SetItem(result.keywords_.get(), name, value) < 0) rethrow();
    return;
  }
  Ref text = Ref::check(PyObject_Str(name));
  const char* utf8 = PyUnicode_AsUTF8(text.get());
  if (!utf8) rethrow();
  for (const Parameter& parameter : l.parameters) {
    if (parameter.positional_only && parameter.name == utf8) {
      fail("got some positional-only arguments passed as keyword arguments: '" + parameter.name + "'");
    }
  }
  fail(std::string("got an unexpected keyword argument '") + utf8 + "'");
}

void Signature::check_complete(const Arguments& result) const {
  const Layout& l = layout();
  std::vector<std::string> positional, keyword;
  for (std::size_t i = 0; i < l.parameters.size(); ++i) {
    if (result.values_[i] || l.parameters[i].has_default) continue;
    (l.parameters[i].keyword_only ? keyword : positional).push_back(l.parameters[i].name);
  }
  if (!positional.empty()) {
    fail("missing " + plural(positional.size(), "required positional argument") + ": " + quoted_list(positional));
  }
  if (!keyword.empty()) {
    fail("missing " + plural(keyword.size(), "required keyword-only argument") + ": " + quoted_list(keyword));
  }
}

}  // namespace pelmora::py
