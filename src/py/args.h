// Argument parsing by the names, defaults and keyword-only rules an operation declares, with the
// interpreter's own error texts. One Signature per operation, parsed from a Python-like parameter list:
//
//   static const py::Signature signature("get", "url, referer=, *, timeout=");
//   py::Arguments args = signature.parse(positional, count, keyword_names);
//   PyObject* referer = args[1];  // borrowed; null when the caller left it out (the default applies)
//
// "name=" marks a parameter with a default, "/" ends the positional-only ones, "*" starts the keyword-only
// ones, "*name" collects extra positional arguments and "**name" extra keywords.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "py/ref.h"

namespace pelmora::py {

inline constexpr std::size_t kMaxParameters = 16;

// The items of a comma-separated parameter list, without their surrounding spaces; empty items are left out.
std::vector<std::string> parameter_items(std::string_view parameters);

class Arguments {
 public:
  PyObject* operator[](std::size_t index) const noexcept { return values_[index]; }
  bool given(std::size_t index) const noexcept { return values_[index] != nullptr; }
  // Extra positional arguments (a tuple) and extra keywords (a dict), when the signature collects them.
  const Ref& rest() const noexcept { return rest_; }
  const Ref& keywords() const noexcept { return keywords_; }

 private:
  friend class Signature;
  std::array<PyObject*, kMaxParameters> values_{};
  Ref rest_;
  Ref keywords_;
};

class Signature {
 public:
  // function and parameters are texts in static storage; the parameters are read at the first call, since
  // most of a module's functions are never called in a given process (and each process loads the module).
  constexpr Signature(const char* function, std::string_view parameters) noexcept
      : function_(function), text_(parameters) {}
  Signature(const Signature&) = delete;
  Signature& operator=(const Signature&) = delete;

  // Vectorcall form (METH_FASTCALL | METH_KEYWORDS).
  Arguments parse(PyObject* const* args, Py_ssize_t count, PyObject* keyword_names) const;
  // Tuple and dict form (tp_init, tp_new, tp_call).
  Arguments parse(PyObject* args, PyObject* kwargs) const;

 private:
  struct Parameter {
    std::string name;
    bool has_default = false;
    bool positional_only = false;
    bool keyword_only = false;
  };
  struct Layout {
    std::vector<Parameter> parameters;
    std::size_t positional = 0;  // parameters that may be given by position
    bool collects_rest = false;
    bool collects_keywords = false;
  };

  const Layout& layout() const;
  void bind_keyword(Arguments& result, PyObject* name, PyObject* value, std::size_t positional_count) const;
  void check_complete(const Arguments& result) const;
  [[noreturn]] void fail(const std::string& message) const;

  const char* function_;
  std::string_view text_;
  // Set once the layout is read; the mutex guards the reading (std::call_once would make a system call at
  // each first call, and a request makes dozens).
  mutable std::atomic<bool> parsed_{false};
  mutable std::mutex parsing_;
  mutable Layout layout_;
};

}  // namespace pelmora::py
