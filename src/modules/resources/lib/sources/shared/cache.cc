// CatalogCache: one content source's store of byte values with an absolute expiry, in the SQLite file
// catalog.sqlite3 of its profile folder (or in a dict when it has no folder). The file's statements, key
// prefix, expiry and size bounds are the store engine's (engine/store/catalog_cache.h); this type reads the
// policy and the clock through Python, keeps the memory mode's entries as Python objects, and releases the
// interpreter lock around the engine's calls (which may wait on another process's lock) and gzip work.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "build_info.h"
#include "engine/digest/sha256.h"
#include "engine/store/catalog_cache.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/json.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/path.h"
#include "py/store_error.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::shared::cache {

namespace {

namespace store = engine::store;

struct State {
  py::Ref catalog_cache;
  py::Ref cache_policy;  // the CachePolicy type, for a cache built without a policy
  py::Ref rlock;         // _thread.RLock
  py::Ref time_module;   // time.time is read at each operation, as the wall clock
  auto refs() { return std::tie(catalog_cache, cache_policy, rlock, time_module); }
};

struct Cache {
  py::Ref policy;
  py::Ref memory;  // dict: stored key -> (body, expiry time), used only without a file
  py::Ref lock;
  py::Ref path;    // str, or null in memory mode
  py::Ref prefix;  // str: empty while the cache is off, else 64 hex digits and ":"
  bool enabled = false;
  std::string file;  // path in the file system's encoding, for SQLite
  // The file's operations, which share one connection while the cache lives (null in memory mode); held
  // by each operation too, so that a new __init__ meanwhile does not end it under the running one.
  std::shared_ptr<store::CatalogFile> catalog;
  auto refs() { return std::tie(policy, memory, lock, path, prefix); }
};
using CacheObject = py::Instance<Cache>;

State& state(CacheObject& self) { return py::state_of<State>(self.module); }

// The build's revision: fixed when the add-on is built and the same for every process that loads it, since
// no source files lie beside the native module to hash.
std::string build_revision() {
  return engine::digest::sha256_hex(std::string(PELMORA_VERSION) + "-" + PELMORA_BUILD_ID);
}

double now(State& state) { return py::to_double(py::call_method(state.time_module.get(), "time").get()); }

// number <op> 0, by Python's comparison.
bool compare_with_zero(PyObject* number, int op) { return py::compare(number, py::integer(0).get(), op); }

// The busy time-out of the policy, in whole milliseconds as Python's sqlite3.connect takes it.
std::chrono::milliseconds busy_timeout(Cache& cache) {
  return store::catalog_busy_timeout(py::to_double(py::attr(cache.policy.get(), "database_timeout").get()));
}

// The cache's file, with the policy's busy time-out as it reads now.
std::shared_ptr<store::CatalogFile> catalog_file(Cache& cache) {
  std::shared_ptr<store::CatalogFile> file = cache.catalog;
  file->set_busy_timeout(busy_timeout(cache));
  return file;
}

// Holds the cache's re-entrant lock (a Python lock, which releases the interpreter lock while it waits).
class Held {
 public:
  explicit Held(Cache& cache) : lock_(cache.lock) { py::call_method(lock_.get(), "acquire"); }
  ~Held() {
    py::Ref released = py::Ref::steal(PyObject_CallMethod(lock_.get(), "release", nullptr));
    if (!released) PyErr_WriteUnraisable(lock_.get());
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  py::Ref lock_;
};

// The prefix joined with the caller's key, as text: a key that is not a str fails as str + key would.
py::Ref stored_key(Cache& cache, PyObject* key) { return py::Ref::check(PyUnicode_Concat(cache.prefix.get(), key)); }

// ---- construction ----

const py::Signature init_signature("CatalogCache.__init__", "directory=, *, policy=, revision=");
void init(CacheObject& self, const py::Arguments& args) {
  Cache& cache = self.value;
  State& module = state(self);
  PyObject* directory = args[0];
  PyObject* policy = args[1];
  PyObject* revision = args[2];

  cache.policy = policy && policy != Py_None ? py::Ref::borrow(policy) : py::call(module.cache_policy.get());
  cache.enabled = py::truthy(py::attr(cache.policy.get(), "enabled").get()) &&
                  compare_with_zero(py::attr(cache.policy.get(), "ttl").get(), Py_GT);
  cache.memory = py::new_dict();
  cache.lock = py::call(module.rlock.get());
  cache.path.reset();
  cache.file.clear();
  cache.catalog.reset();
  py::Ref folder;
  if (directory && directory != Py_None && py::truthy(directory)) {
    folder = py::Ref::check(PyOS_FSPath(directory));
    if (!PyUnicode_Check(folder.get())) {
      PyErr_Format(PyExc_TypeError, "expected str or os.PathLike object returning str, not %s",
                   Py_TYPE(folder.get())->tp_name);
      py::rethrow();
    }
    cache.path = py::join_path(folder.get(), std::string(store::kCatalogFileName));
    cache.file = py::file_system_path(cache.path.get());
    cache.catalog = std::make_shared<store::CatalogFile>(cache.file, busy_timeout(cache));
  }
  cache.prefix = py::text("");

  if (cache.enabled) {
    std::string revision_text = revision && PyUnicode_Check(revision) && PyUnicode_GET_LENGTH(revision) > 0
                                    ? std::string(py::utf8(revision))
                                    : build_revision();
    if (revision_text.empty()) {
      cache.enabled = false;
    } else {
      py::Ref policy_text = py::Ref::check(PyObject_Repr(cache.policy.get()));
      cache.prefix = py::text(store::catalog_key_prefix(revision_text, py::utf8(policy_text.get())));
    }
  }

  if (cache.enabled && cache.path) {
    py::Ref exist_ok = py::keywords({{"exist_ok", Py_True}});
    py::call(py::import_from("os", "makedirs").get(), {folder.get()}, exist_ok.get());
    double current = now(module);
    std::shared_ptr<store::CatalogFile> file = cache.catalog;  // made above with the policy's time-out
    std::string prefix(py::utf8(cache.prefix.get()));
    py::without_gil_on_database([&] { file->prepare(prefix, current); });
  }
}

// ---- reading ----

// The body stored under key while it has not expired, or an empty Ref for a miss.
py::Ref read(CacheObject& self, PyObject* key) {
  Cache& cache = self.value;
  if (!cache.enabled) return {};
  py::Ref stored = stored_key(cache, key);
  double current = now(state(self));
  Held held(cache);
  if (!cache.path) {
    PyObject* entry = PyDict_GetItemWithError(cache.memory.get(), stored.get());  // borrowed
    if (!entry && PyErr_Occurred()) py::rethrow();
    if (entry) {
      py::Ref kept = py::Ref::borrow(entry);
      if (PyTuple_Check(entry) && PyTuple_GET_SIZE(entry) == 2 &&
          store::catalog_entry_is_live(py::to_double(PyTuple_GET_ITEM(entry, 1)), current)) {
        return py::Ref::borrow(PyTuple_GET_ITEM(entry, 0));
      }
      if (PyDict_DelItem(cache.memory.get(), stored.get()) < 0) py::rethrow();
    }
    return {};
  }
  std::string_view stored_text = py::utf8(stored.get());
  std::shared_ptr<store::CatalogFile> file = catalog_file(cache);
  std::optional<std::string> body =
      py::without_gil_on_database([&] { return file->read(stored_text, current); });
  if (!body) return {};
  return py::bytes(*body);
}

const py::Signature get_signature("get", "key");
py::Ref get(CacheObject& self, const py::Arguments& args) {
  py::Ref body = read(self, args[0]);
  return body ? body : py::none();
}

// json.loads(text) for a text kept in memory mode, or an empty Ref where it fails on the data.
py::Ref loads_text_or_null(PyObject* text) {
  try {
    return py::json::loads(text);
  } catch (const py::Error& error) {
    if (error.matches(PyExc_ValueError) || error.matches(PyExc_RecursionError)) return {};
    throw;
  }
}

const py::Signature get_json_signature("get_json", "key");
py::Ref get_json(CacheObject& self, const py::Arguments& args) {
  py::Ref body = read(self, args[0]);
  py::Ref value;
  if (!body) {
  } else if (PyBytes_Check(body.get()) || PyByteArray_Check(body.get())) {
    std::string_view data = PyBytes_Check(body.get())
                                ? std::string_view(PyBytes_AS_STRING(body.get()),
                                                   static_cast<std::size_t>(PyBytes_GET_SIZE(body.get())))
                                : std::string_view(PyByteArray_AS_STRING(body.get()),
                                                   static_cast<std::size_t>(PyByteArray_GET_SIZE(body.get())));
    value = py::json::loads_bytes_or_null(data);
  } else if (PyUnicode_Check(body.get())) {
    value = loads_text_or_null(body.get());
  }
  return value ? value : py::none();
}

// ---- writing ----

// Where and until when a write stores its body; nothing when the cache is off or the lifetime is not
// above 0.
struct Write {
  py::Ref stored;
  double expires;
  double current;
};

std::optional<Write> plan_write(CacheObject& self, PyObject* key, PyObject* ttl) {
  Cache& cache = self.value;
  if (!cache.enabled) return std::nullopt;
  py::Ref lifetime = ttl && ttl != Py_None ? py::Ref::borrow(ttl) : py::attr(cache.policy.get(), "ttl");
  if (compare_with_zero(lifetime.get(), Py_LE)) return std::nullopt;
  py::Ref stored = stored_key(cache, key);
  double current = now(state(self));
  py::Ref start = py::real(current);
  double expires = py::to_double(py::Ref::check(PyNumber_Add(start.get(), lifetime.get())).get());
  return Write{std::move(stored), expires, current};
}

void remember(Cache& cache, const Write& write, PyObject* body) {
  py::Ref expires = py::real(write.expires);
  py::Ref entry = py::Ref::check(PyTuple_Pack(2, body, expires.get()));
  if (PyDict_SetItem(cache.memory.get(), write.stored.get(), entry.get()) < 0) py::rethrow();
}

void write_file(Cache& cache, const Write& write, std::string_view body) {
  std::string_view stored_text = py::utf8(write.stored.get());
  std::shared_ptr<store::CatalogFile> file = catalog_file(cache);
  py::without_gil_on_database([&] { file->write(stored_text, body, write.expires, write.current); });
}

// A view of a bytes-like object's contents while it is held.
class BytesView {
 public:
  explicit BytesView(PyObject* object) {
    if (PyObject_GetBuffer(object, &buffer_, PyBUF_SIMPLE) < 0) py::rethrow();
  }
  ~BytesView() { PyBuffer_Release(&buffer_); }
  BytesView(const BytesView&) = delete;
  BytesView& operator=(const BytesView&) = delete;
  std::string_view bytes() const { return {static_cast<const char*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)}; }

 private:
  Py_buffer buffer_{};
};

const py::Signature set_signature("set", "key, body, ttl=");
py::Ref set(CacheObject& self, const py::Arguments& args) {
  std::optional<Write> write = plan_write(self, args[0], args[2]);
  if (!write) return py::none();
  Held held(self.value);
  if (!self.value.path) {
    remember(self.value, *write, args[1]);
  } else {
    BytesView body(args[1]);
    write_file(self.value, *write, body.bytes());
  }
  return py::none();
}

// Whether generalized UTF-8 text (as json::dumps writes it) holds an encoded lone surrogate: ED A0..BF xx.
bool holds_surrogate(std::string_view text) {
  for (auto lead = text.find('\xED'); lead != std::string_view::npos; lead = text.find('\xED', lead + 1)) {
    if (lead + 1 < text.size() && static_cast<unsigned char>(text[lead + 1]) >= 0xA0) return true;
  }
  return false;
}

const py::Signature set_json_signature("set_json", "key, value");
py::Ref set_json(CacheObject& self, const py::Arguments& args) {
  std::string text = py::json::dumps(args[1], {.ensure_ascii = false});
  // Lone surrogates cannot be encoded: fail as str.encode("utf-8") does.
  if (holds_surrogate(text)) py::utf8(py::text_keeping_surrogates(text).get());
  std::optional<Write> write = plan_write(self, args[0], nullptr);
  if (!write) return py::none();
  Held held(self.value);
  if (!self.value.path) {
    remember(self.value, *write, py::bytes(text).get());
  } else {
    write_file(self.value, *write, text);
  }
  return py::none();
}

const py::Signature clear_signature("clear", "");
py::Ref clear(CacheObject& self, const py::Arguments&) {
  Cache& cache = self.value;
  if (!cache.lock) return py::none();  // never constructed: nothing stored
  Held held(cache);
  PyDict_Clear(cache.memory.get());
  if (!cache.path || !store::CatalogFile::exists(cache.file)) return py::none();
  std::shared_ptr<store::CatalogFile> file = catalog_file(cache);
  py::without_gil_on_database([&] { file->clear(); });
  return py::none();
}

PyMethodDef cache_methods[] = {
    py::method<Cache, get_signature, get>("get"),
    py::method<Cache, set_signature, set>("set"),
    py::method<Cache, get_json_signature, get_json>("get_json"),
    py::method<Cache, set_json_signature, set_json>("set_json"),
    py::method<Cache, clear_signature, clear>("clear"),
    {},
};

py::Ref prefix_of(CacheObject& self) { return self.value.prefix ? self.value.prefix : py::text(""); }

PyGetSetDef cache_properties[] = {
    py::member_property<Cache, &Cache::policy>("policy"),
    py::member_property<Cache, &Cache::enabled>("enabled"),
    py::member_property<Cache, &Cache::memory>("_memory"),
    py::member_property<Cache, &Cache::lock>("_lock"),
    py::member_property<Cache, &Cache::path>("path"),
    py::property<Cache, prefix_of>("_prefix"),
    {},
};

const py::Signature source_revision_signature("source_revision", "");
py::Ref source_revision(PyObject*, const py::Arguments&) { return py::text(build_revision()); }

PyMethodDef functions[] = {
    py::function<source_revision_signature, source_revision>("source_revision"),
    {},
};

void body(py::ModuleBody<State>& module) {
  module.state.cache_policy = py::import_relative(module.module, 1, "policies", "CachePolicy");
  module.state.rlock = py::import_from("_thread", "RLock");
  module.state.time_module = py::import("time");
  module.state.catalog_cache =
      module.add_type("CatalogCache", py::TypeSpec<Cache>("resources.lib.sources.shared.cache.CatalogCache")
                                          .slot(Py_tp_init, py::initializer<Cache, init_signature, init>())
                                          .methods(cache_methods)
                                          .properties(cache_properties));
  module.add_functions(functions);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.shared.cache");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::cache
