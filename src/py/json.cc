#include "py/json.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/json/reader.h"
#include "engine/json/writer.h"
#include "py/call.h"
#include "py/error.h"
#include "py/text.h"

namespace pelmora::py::json {

namespace {

namespace engine_json = engine::json;

// A key of a dict as json.dumps turns it into text: str as is, and the scalar types by their JSON form.
std::string key_text(PyObject* key) {
  if (PyUnicode_Check(key)) return utf8_keeping_surrogates(key);
  if (key == Py_True) return "true";
  if (key == Py_False) return "false";
  if (key == Py_None) return "null";
  if (PyLong_Check(key)) return utf8_keeping_surrogates(Ref::check(PyLong_Type.tp_repr(key)).get());
  if (PyFloat_Check(key)) {
    std::string out;
    engine_json::append_float(out, PyFloat_AS_DOUBLE(key));
    return out;
  }
  PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %.100s", Py_TYPE(key)->tp_name);
  rethrow();
}

// One open container of the walk: its items (a list or tuple of values, or a list of (key, value) pairs)
// and the position of the next one.
struct Frame {
  Ref container;  // the object itself, for the circular-reference check
  Ref items;
  Py_ssize_t next = 0;
  bool object = false;
};

class Encoder {
 public:
  explicit Encoder(const DumpOptions& options)
      : options_(options),
        writer_({.ensure_ascii = options.ensure_ascii,
                 .item_separator = options.item_separator,
                 .key_separator = options.key_separator}) {}

  std::string run(PyObject* value) {
    write(value);
    // The walk is iterative: nesting depth is bounded by memory, not by the C stack.
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      // A list is walked in place: the items() of a dict subclass inside it may have shortened it.
      if (frame.next >= PySequence_Fast_GET_SIZE(frame.items.get())) {
        frame.object ? writer_.end_object() : writer_.end_array();
        open_.erase(frame.container.get());
        stack_.pop_back();
        continue;
      }
      // Held while written: writing may run such code, which may drop the item from its list.
      Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(frame.items.get(), frame.next++));
      if (frame.object) {
        if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2) {
          raise(PyExc_ValueError, "items must return 2-tuples");
        }
        writer_.key(key_text(PyTuple_GET_ITEM(item.get(), 0)));
        write(PyTuple_GET_ITEM(item.get(), 1));
      } else {
        write(item.get());
      }
    }
    return writer_.text();
  }

 private:
  void write(PyObject* value) {
    if (PyUnicode_Check(value)) {
      writer_.string(utf8_keeping_surrogates(value));
    } else if (value == Py_None) {
      writer_.null();
    } else if (value == Py_True || value == Py_False) {
      writer_.boolean(value == Py_True);
    } else if (PyLong_Check(value)) {
      int overflow = 0;
      long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
      if (overflow) {
        writer_.integer(utf8(Ref::check(PyLong_Type.tp_repr(value)).get()));
      } else {
        if (number == -1 && PyErr_Occurred()) rethrow();
        writer_.integer(static_cast<std::int64_t>(number));
      }
    } else if (PyFloat_Check(value)) {
      writer_.number(PyFloat_AS_DOUBLE(value));
    } else if (PyList_Check(value) || PyTuple_Check(value)) {
      open(value, Ref::check(PySequence_Fast(value, "")), false);
    } else if (PyDict_Check(value)) {
      Ref items = Ref::check(PyMapping_Items(value));
      if (options_.sort_keys && PyList_Sort(items.get()) < 0) rethrow();
      open(value, std::move(items), true);
    } else {
      PyErr_Format(PyExc_TypeError, "Object of type %.100s is not JSON serializable", Py_TYPE(value)->tp_name);
      rethrow();
    }
  }

  void open(PyObject* container, Ref items, bool object) {
    if (!open_.insert(container).second) raise(PyExc_ValueError, "Circular reference detected");
    object ? writer_.begin_object() : writer_.begin_array();
    stack_.push_back({Ref::borrow(container), std::move(items), 0, object});
  }

  const DumpOptions& options_;
  engine_json::Writer writer_;
  std::vector<Frame> stack_;
  // The containers of stack_ (each held by its frame), for the circular-reference check.
  std::unordered_set<PyObject*> open_;
};

// Turns reader events into Python objects, with an explicit stack of the open containers.
class Decoder {
 public:
  Ref run(std::string_view text, bool allow_surrogates = true) {
    engine_json::Reader reader(text, {.allow_surrogates = allow_surrogates});
    engine_json::Event event;
    Ref result;
    while (reader.next(event)) {
      switch (event.token) {
        case engine_json::Token::BeginObject: push(Ref::check(PyDict_New())); continue;
        case engine_json::Token::BeginArray: push(Ref::check(PyList_New(0))); continue;
        case engine_json::Token::EndObject:
        case engine_json::Token::EndArray: {
          Ref done = std::move(stack_.back().container);
          stack_.pop_back();
          if (stack_.empty()) result = std::move(done); else add(done);
          continue;
        }
        case engine_json::Token::Key: stack_.back().key = key(event); continue;
        default: break;
      }
      Ref value = scalar(event);
      if (stack_.empty()) result = std::move(value); else add(value);
    }
    return result;
  }

 private:
  struct Open {
    Ref container;
    Ref key;  // the key of the member being read, for objects
  };

  // Keys repeat across the records of a list: each distinct key text becomes one str, shared by every
  // dict that has it (as the interpreter's own decoder does).
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
  };
  Ref key(const engine_json::Event& event) {
    auto found = keys_.find(event.text);
    if (found != keys_.end()) return found->second;
    Ref text = string(event);
    keys_.emplace(std::string(event.text), text);
    return text;
  }

  // The reader has checked the UTF-8 already: ASCII text is copied straight into a new str.
  static Ref string(const engine_json::Event& event) {
    if (event.has_surrogates) return text_keeping_surrogates(event.text);
    std::string_view data = event.text;
    if (!event.ascii) return text(data);
    Ref result = Ref::check(PyUnicode_New(static_cast<Py_ssize_t>(data.size()), 127));
    std::copy(data.begin(), data.end(), reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(result.get())));
    return result;
  }

  static Ref integer(std::string_view digits) {
    // Up to 18 digits fit a long long; longer ones go through the interpreter's own conversion.
    if (digits.size() <= 18) {
      bool negative = digits.front() == '-';
      long long value = 0;
      for (char c : negative ? digits.substr(1) : digits) value = value * 10 + (c - '0');
      return Ref::check(PyLong_FromLongLong(negative ? -value : value));
    }
    std::string text(digits);
    return Ref::check(PyLong_FromString(text.c_str(), nullptr, 10));
  }

  static Ref scalar(const engine_json::Event& event) {
    switch (event.token) {
      case engine_json::Token::String: return string(event);
      case engine_json::Token::Integer: return integer(event.text);
      case engine_json::Token::Float: return Ref::check(PyFloat_FromDouble(event.number));
      case engine_json::Token::True: return boolean(true);
      case engine_json::Token::False: return boolean(false);
      default: return none();
    }
  }

  void push(Ref container) { stack_.push_back({std::move(container), {}}); }

  void add(const Ref& value) {
    Open& open = stack_.back();
    int status = open.key ? PyDict_SetItem(open.container.get(), open.key.get(), value.get())
                          : PyList_Append(open.container.get(), value.get());
    if (status < 0) rethrow();
    open.key.reset();
  }

  std::vector<Open> stack_;
  std::unordered_map<std::string, Ref, TextHash, std::equal_to<>> keys_;
};

}  // namespace

std::string dumps(PyObject* value, const DumpOptions& options) { return Encoder(options).run(value); }

Ref dumps_text(PyObject* value, const DumpOptions& options) { return text_keeping_surrogates(dumps(value, options)); }

Ref loads(PyObject* document) {
  std::string copy;
  std::string_view text;
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_Check(document) ? PyUnicode_AsUTF8AndSize(document, &size) : nullptr) {
    text = {data, static_cast<std::size_t>(size)};
  } else {
    PyErr_Clear();
    copy = utf8_keeping_surrogates(document);  // a str with lone surrogates, or the error for a non-str
    text = copy;
  }
  try {
    return Decoder().run(text);
  } catch (const engine_json::DecodeError& error) {
    // Only a failure pays for importing the json package, whose error type callers catch.
    Ref type = import_from("json", "JSONDecodeError");
    Ref message = py::text(error.message());
    Ref position = Ref::check(PyLong_FromSize_t(error.position()));
    raise(call(type.get(), {message.get(), document, position.get()}));
  } catch (const engine::LimitExceeded&) {
    raise(PyExc_RecursionError, "maximum recursion depth exceeded while decoding a JSON document");
  }
}

Ref loads_bytes_or_null(std::string_view data) {
  try {
    // Bytes hold no surrogates: encoded ones make them invalid UTF-8, as bytes.decode("utf-8") finds.
    return Decoder().run(data, false);
  } catch (const engine_json::EncodingError&) {
    return {};
  } catch (const engine_json::DecodeError&) {
    return {};
  } catch (const engine::LimitExceeded&) {
    return {};
  }
}

}  // namespace pelmora::py::json
