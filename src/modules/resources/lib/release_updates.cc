// The self-update from the add-on repository that the add-on's own addon.xml declares: release discovery
// (version_key, download, find_release), installation (install_release) and the update run (run,
// run_locked). The checks and the file-system work live in the update engine (engine/update/); this face
// downloads through the HTTP module's Session, hands XML elements on as the standard library's
// ElementTree elements, and maps the engine's failures to the exceptions of the contract: ReleaseError,
// the XML reader's ParseError, the zip reader's BadZipFile and OSError. Kodi's modules and the sibling
// modules are imported inside run and run_locked only, so that the module loads without Kodi.
#include <optional>
#include <string>
#include <vector>

#include "build_info.h"
#include "engine/digest/sha256.h"
#include "engine/update/archive.h"
#include "engine/update/errors.h"
#include "engine/update/files.h"
#include "engine/update/manifest.h"
#include "engine/update/package.h"
#include "engine/update/version.h"
#include "engine/http/url.h"
#include "modules/definitions.h"
#include "modules/resources/lib/https_fetch.h"
#include "py/call.h"
#include "py/gil.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/path.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::release_updates {

namespace {

namespace update = engine::update;

// Both bounds are inclusive, since fetch_bytes refuses only a body larger than its limit: an index
// of exactly 8388608 bytes (8 MiB) passes and one byte more is refused.
constexpr std::size_t kIndexLimit = 8388608;
constexpr std::size_t kPackageLimit = 67108864;
constexpr std::size_t kChecksumLimit = 256;
// The size limit and Kodi's abort request are looked at once per chunk, so this size also sets how
// far a body can run over its limit before it is refused. A package of the full 64 MiB takes 1024
// full chunks.
constexpr Py_ssize_t kChunkSize = 65536;
// Each download, every hop and the body included, ends within its deadline: a server that trickles its
// answer must not hold the update gate (and Kodi's shutdown) for ever.
constexpr double kIndexDeadline = 120;
// A deadline covers one download, not the whole run: install_release fetches the package and then
// its checksum, each with its own allowance, so the two together may take 900 + 15.
constexpr double kPackageDeadline = 900;
constexpr double kChecksumDeadline = 15;

// The Python objects the module keeps between calls, filled in once by body. refs() ties all five,
// so a new reference has to be added there as well to be covered.
struct State {
  py::Ref release_error;
  py::Ref session_type;        // the HTTP library's Session
  py::Ref request_exception;   // its base request error
  py::Ref too_many_redirects;
  py::Ref read_timeout;
  auto refs() { return std::tie(release_error, session_type, request_exception, too_many_redirects, read_timeout); }
};

const State& state(PyObject* module) { return py::state_of<State>(module); }

// ReleaseError derives from ValueError, which is how handled recognises a refusal and run_locked
// turns it into the failure notice.
[[noreturn]] void refuse(const State& state, const char* message) { py::raise(state.release_error.get(), message); }

// The engine's failure as the exception the contract names.
[[noreturn]] void raise_engine_error(const State& state, const engine::Error& error, const std::string& xml_file = "") {
  // The tests run from the specific failures to the general one; an engine error that matches none
  // of them falls through to the plain OSError at the end.
  if (auto* refused = dynamic_cast<const update::Refused*>(&error)) refuse(state, update::message(refused->refusal()));
  if (dynamic_cast<const update::BadArchive*>(&error)) {
    py::raise(py::import_from("zipfile", "BadZipFile").get(), error.what());
  }
  if (auto* xml = dynamic_cast<const update::XmlError*>(&error)) {
    std::string message = std::string(xml->what()) + ": line " + std::to_string(xml->line()) + ", column 0";
    if (!xml_file.empty()) message += " (" + xml_file + ")";
    py::Ref exception = py::call(py::import_from("xml.etree.ElementTree", "ParseError").get(), {py::text(message).get()});
    // ElementTree's own parser sets position on the errors it raises; an exception built by
    // calling the class lacks it, so it is added here for callers that read it.
    py::set_attr(exception.get(), "position", py::tuple({py::integer(xml->line()).get(), py::integer(0).get()}).get());
    py::raise(exception);
  }
  // The error number and the path go along, so that Python code can tell a missing file from a
  // refused one. Path bytes that are not valid text survive as surrogates.
  if (auto* file = dynamic_cast<const update::FileError*>(&error)) {
    py::raise_os_error(file->number(), file->what(), py::text_keeping_surrogates(file->path()).get());
  }
  py::raise(PyExc_OSError, error.what());
}

// os.fspath of a path, as the bytes the file system takes.
std::string native_path(PyObject* path) {
  // PyOS_FSPath takes str, bytes or a path object and raises TypeError for anything else. It gives
  // back either str or bytes, hence the two branches: bytes are taken as they are, str goes
  // through the file-system encoding.
  py::Ref text = py::Ref::check(PyOS_FSPath(path));
  if (PyBytes_Check(text.get())) return {PyBytes_AS_STRING(text.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.get()))};
  return py::file_system_path(text.get());
}

// The engine's element as an ElementTree element (tag, attributes, text, children), built without recursion.
py::Ref element_object(const update::Element& top) {
  py::Ref element_type = py::import_from("xml.etree.ElementTree", "Element");
  auto make = [&](const update::Element& element) {
    py::Ref attributes = py::new_dict();
    for (const auto& [name, value] : element.attributes)
      py::set_item(attributes.get(), py::text_replacing_invalid(name).get(), py::text_replacing_invalid(value).get());
    py::Ref object = py::call(element_type.get(), {py::text_replacing_invalid(element.name).get(), attributes.get()});
    // An element without text keeps ElementTree's default of None rather than an empty string.
    if (!element.text.empty()) py::set_attr(object.get(), "text", py::text_replacing_invalid(element.text).get());
    return object;
  };
  py::Ref root = make(top);
  // Each entry pairs an engine element with the Python element already made for it. The raw
  // pointers point into top, which must stay alive and unchanged until the loop ends.
  std::vector<std::pair<const update::Element*, py::Ref>> pending{{&top, root}};
  while (!pending.empty()) {
    // The entry is moved out before the pop, because emplace_back below may reallocate the vector
    // and would leave a reference into it dangling.
    auto [element, object] = std::move(pending.back());
    pending.pop_back();
    // All children are appended in document order before any of them is expanded, so the stack
    // changes only the order of the visits. For a root with children a and b, the root gets a,
    // then b; b's own children are then filled in before a's.
    for (const update::Element& child : element->children) {
      py::Ref child_object = make(child);
      py::call_method(object.get(), "append", {child_object.get()});
      pending.emplace_back(&child, child_object);
    }
  }
  return root;
}

// Kodi's abort request, asked between the chunks of a download when the Kodi modules are loaded (never
// importing them: the discovery and installation load without Kodi).
py::Ref abort_monitor() {
  py::Ref modules = py::import_from("sys", "modules");
  py::Ref xbmc = py::get(modules.get(), py::text("xbmc").get());
  // An empty reference means that there is nobody to ask; fetch_bytes then reads on without the
  // abort question.
  if (xbmc.is(Py_None)) return {};
  py::Ref monitor_type = py::attr_if_present(xbmc.get(), "Monitor");
  if (!monitor_type) return {};
  return py::call(monitor_type.get());
}

// The body of url through session: https on every hop, checked before the hop is sent; at most limit
// bytes, counted while they are read; the digest of the bytes taken as they arrive when hash is given.
std::string fetch_bytes(const State& state, PyObject* session, const std::string& url, std::size_t limit,
                        double deadline, engine::digest::Sha256* hash = nullptr) {
  if (engine::http::urlsplit(url).scheme != "https") refuse(state, "Updates require HTTPS");
  // With the identity encoding the server is asked for the file's own bytes, so that the size
  // limit and the digest apply to the file itself and not to a compressed form of it.
  py::Ref headers = py::keywords({{"Accept-Encoding", py::text("identity").get()},
                                  {"Cache-Control", py::text("no-cache").get()}});
  py::Ref timeout = py::tuple({py::integer(5).get(), py::integer(20).get()});
  // The starting outcome is only a placeholder: get either replaces it or throws, and an engine
  // error ends in refuse, so the switch sees a real outcome.
  https_fetch::Fetched fetched{https_fetch::Outcome::InsecureHop, {}};
  try {
    fetched = https_fetch::get(session, url, headers.get(), timeout.get(), deadline, https_fetch::kMaxRedirects);
  } catch (const engine::Error&) {
    // A redirect to an address that cannot be resolved.
    refuse(state, "Insecure update redirect");
  }
  // Only Response goes on to the body. The other outcomes end in a raise and therefore need no
  // break.
  switch (fetched.outcome) {
    case https_fetch::Outcome::Response: break;
    case https_fetch::Outcome::InsecureHop: refuse(state, "Insecure update redirect");
    case https_fetch::Outcome::TooManyRedirects:
      py::raise(state.too_many_redirects.get(), "Exceeded " + std::to_string(https_fetch::kMaxRedirects) + " redirects.");
    case https_fetch::Outcome::DeadlinePassed: py::raise(state.read_timeout.get(), "Update download took too long");
  }
  // A borrowed pointer: fetched owns the response and keeps it alive until the function returns.
  PyObject* response = fetched.response.get();
  std::string body;
  try {
    // An HTTP error status raises here, before any of the body is read, so an error page is not
    // taken for an index, a package or a checksum.
    py::call_method(response, "raise_for_status");
    // The address the response finally came from is checked too, in addition to the check of each
    // hop.
    if (!https_fetch::is_https(py::utf8(py::attr(response, "url").get()))) refuse(state, "Insecure update redirect");
    py::Ref monitor = abort_monitor();
    // The chunk is appended before the size is compared, so body may briefly exceed limit by up to
    // one chunk. With a limit of 256, a body of 256 bytes passes and one of 257 is refused; with
    // 0, only an empty body passes. The digest takes a chunk only after the size check.
    https_fetch::read_chunks(response, kChunkSize, [&](std::string_view chunk) {
      body.append(chunk);
      if (body.size() > limit) refuse(state, "Update exceeds size limit");
      if (hash) hash->update(chunk);
      if (monitor && py::truthy(py::call_method(monitor.get(), "abortRequested").get()))
        refuse(state, "Update interrupted before installation");
      return true;
    });
  } catch (...) {
    // The response is closed on both ways out, here for a refusal, an abort or a read error, and
    // below after a complete body.
    py::call_method(response, "close");
    throw;
  }
  py::call_method(response, "close");
  return body;
}

// The TypeError is not among the failures that handled accepts, so a value of the wrong type
// leaves run_locked as an exception instead of becoming a notice.
std::string text_of(PyObject* value) {
  if (!py::is_text(value)) py::raise(PyExc_TypeError, "expected a str");
  return std::string(py::utf8(value));
}

// The parts stay strings, so a long run of digits cannot overflow here; version_key turns them
// into numbers of Python's unlimited size.
std::vector<std::string> parts_of(const State& state, const std::string& version) {
  std::optional<std::vector<std::string>> parts = update::version_parts(version);
  if (!parts) refuse(state, "Unsupported release version");
  return *parts;
}

const py::Signature version_key_signature("version_key", "value");
// The key is a tuple of integers, which Python orders part by part: the parts 1, 10, 0 give (1,
// 10, 0), which sorts after (1, 9, 5), although "10" sorts before "9" as text.
py::Ref version_key(PyObject* module, const py::Arguments& args) {
  const State& module_state = state(module);
  std::vector<std::string> parts = parts_of(module_state, text_of(args[0]));
  // The new tuple's slots start out null and are filled one by one. If a part is refused midway,
  // the half-filled tuple is released with the rest, which CPython allows for null slots.
  py::Ref key = py::Ref::check(PyTuple_New(static_cast<Py_ssize_t>(parts.size())));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    py::Ref number = py::Ref::steal(PyLong_FromString(parts[i].c_str(), nullptr, 10));
    // A run longer than the interpreter converts is no version it can order.
    if (!number) {
      PyErr_Clear();
      refuse(module_state, "Unsupported release version");
    }
    // PyTuple_SET_ITEM takes over the reference, so number has to release it; otherwise it would
    // be dropped twice.
    PyTuple_SET_ITEM(key.get(), static_cast<Py_ssize_t>(i), number.release());
  }
  return key;
}

const py::Signature download_signature("download", "session, url, limit");
py::Ref download(PyObject* module, const py::Arguments& args) {
  long long limit = PyLong_AsLongLong(args[2]);
  // -1 is both a valid value and the error mark of PyLong_AsLongLong, so only a pending exception
  // tells the two apart.
  if (limit == -1 && PyErr_Occurred()) py::rethrow();
  // A negative limit becomes 0. Cast directly, -1 would turn into the largest std::size_t and lift
  // the bound altogether.
  std::size_t bound = limit < 0 ? 0 : static_cast<std::size_t>(limit);
  return py::bytes(fetch_bytes(state(module), args[0], text_of(args[1]), bound, kIndexDeadline));
}

update::Element parse(const State& state, const std::string& bytes, const std::string& name = "") {
  try {
    return update::parse_document(bytes);
  } catch (const engine::Error& error) {
    raise_engine_error(state, error, name);
  }
}

const py::Signature find_release_signature("find_release", "root, session");
// Gives None when the repository offers nothing newer, otherwise a pair of the index entry as an
// element and the address of its package. install_release takes both as its candidate and url.
py::Ref find_release(PyObject* module, const py::Arguments& args) {
  const State& module_state = state(module);
  std::string root = native_path(args[0]);
  std::string manifest_bytes;
  try {
    manifest_bytes = update::system_files().read_file(root + "/addon.xml");
  } catch (const engine::Error& error) {
    raise_engine_error(module_state, error);
  }
  update::Element manifest = parse(module_state, manifest_bytes);
  std::optional<update::Repository> repository = update::repository_of(manifest);
  if (!repository) refuse(module_state, "Repository configuration is unavailable");
  update::Element index = parse(module_state, fetch_bytes(module_state, args[1], repository->info, kIndexLimit, kIndexDeadline));
  // The entry is looked up under the installed add-on's own id. The pointer leads into index,
  // which therefore has to live until element_object has copied the entry.
  const update::Element* candidate = update::index_entry(index, manifest.attribute("id").value_or(""));
  if (!candidate) refuse(module_state, "Addon missing from repository");
  std::string identifier = candidate->attribute("id").value_or("");
  std::string version = candidate->attribute("version").value_or("");
  // Both versions must split into parts before they are compared, so a version that cannot be
  // parsed is refused before it becomes part of the package address.
  std::vector<std::string> offered = parts_of(module_state, version);
  std::vector<std::string> installed = parts_of(module_state, manifest.attribute("version").value_or(""));
  // An equal version counts as nothing to do, and so does an older one: with 1.4.0 installed, an
  // index that offers 1.4.0 or 1.3.9 gives None.
  if (update::compare_versions(offered, installed) <= 0) return py::none();
  // Trailing slashes are cut and exactly one is put back, because urljoin replaces the last
  // segment of a base that does not end in a slash. A datadir ending in "zips//", the id a.b and
  // the version 1.2.0 give "zips/a.b/a.b-1.2.0.zip".
  std::string base = repository->datadir;
  while (base.ends_with('/')) base.pop_back();
  std::string url = engine::http::urljoin(base + "/", identifier + "/" + identifier + "-" + version + ".zip");
  return py::tuple({element_object(*candidate).get(), py::text(url).get()});
}

// A missing attribute comes back as an empty string, so it is up to the engine's staging to judge
// an empty id or version.
std::string attribute_text(PyObject* element, const char* name) {
  py::Ref value = py::call_method(element, "get", {py::text(name).get(), py::text("").get()});
  return text_of(value.get());
}

// What the next interpreter must find in a package: a native module it can load, in a build folder that
// is not the running one's.
update::NativeModule running_native_module() {
  update::NativeModule native;
  // The running interpreter's own list of file endings for extension modules, so the check fits
  // the platform and Python that will load the package.
  py::Ref suffixes = py::call(py::import_from("_imp", "extension_suffixes").get());
  py::Ref walk = py::Ref::check(PyObject_GetIter(suffixes.get()));
  while (py::Ref suffix = py::Ref::steal(PyIter_Next(walk.get()))) native.suffixes.push_back(text_of(suffix.get()));
  // PyIter_Next gives null both at the end and on an error; without this check a failed walk would
  // pass for a shorter list.
  if (PyErr_Occurred()) py::rethrow();
  native.running_folder = std::string(PELMORA_VERSION) + "-" + PELMORA_BUILD_ID;
  return native;
}

const py::Signature install_release_signature("install_release", "root, candidate, url, session, validate=");
// Downloads, checks, stages, validates and swaps, in that order, and returns the version found in
// the staged manifest. A failure before the swap leaves the installed copy where it is.
py::Ref install_release(PyObject* module, const py::Arguments& args) {
  const State& module_state = state(module);
  PyObject* candidate = args[1];
  std::string url = text_of(args[2]);
  PyObject* session = args[3];
  PyObject* validate = args[4] && args[4] != Py_None ? args[4] : nullptr;

  // The package is hashed while it is read, and opened as an archive from the same buffer.
  engine::digest::Sha256 hash;
  std::string body = fetch_bytes(module_state, session, url, kPackageLimit, kPackageDeadline, &hash);
  std::string checksum_bytes = fetch_bytes(module_state, session, url + ".sha256", kChecksumLimit, kChecksumDeadline);
  // Strict decoding raises UnicodeDecodeError for a byte outside ASCII. That is a ValueError, so
  // run_locked reports it like any other failed update.
  py::Ref checksum = py::Ref::check(
      PyUnicode_DecodeASCII(checksum_bytes.data(), static_cast<Py_ssize_t>(checksum_bytes.size()), "strict"));
  std::string identifier = attribute_text(candidate, "id");
  std::string version = attribute_text(candidate, "version");
  update::NativeModule native = running_native_module();
  py::Ref absolute = py::call(py::import_from("os.path", "abspath").get(), {args[0]});
  std::string root = native_path(absolute.get());
  try {
    // The digest is compared before the buffer is opened as an archive and before the installation
    // object exists, so a mismatch touches no files.
    update::check_checksum(py::utf8(checksum.get()), hash.hex_digest());
    // The installation's file work (its temporary folder, the staged tree, removing the old copy when it
    // ends) runs without the interpreter lock; only validate runs with it.
    std::optional<update::Installation> installation;
    try {
      // Nothing in this block may use a Python object, as the interpreter lock is released. The
      // archive reads from body, which outlives it.
      update::Element manifest = py::without_gil([&] {
        installation.emplace(update::system_files(), root);
        update::Archive archive(body);
        return installation->stage(archive, identifier, version, native);
      });
      std::string installed = manifest.attribute("version").value_or("");
      // The last point at which the update can be turned down: an exception from validate skips
      // the swap and goes to the cleanup below.
      if (validate) py::call(validate, {element_object(manifest).get()});
      py::without_gil([&] {
        installation->swap();
        installation.reset();
      });
      return py::text(installed);
    } catch (...) {
      // The optional is emptied by hand so that the installation's cleanup also runs without the
      // lock; left to the destructor, it would run with the lock held. If the installation was
      // never created or is already gone, this does nothing.
      py::without_gil([&] { installation.reset(); });
      throw;
    }
  } catch (const engine::Error& error) {
    raise_engine_error(module_state, error);
  }
}

// ---- The update run.

// The staged manifest's last word, under the session's Kodi module, monitor and progress dialog (a
// tuple: xbmc, monitor, progress or None, the ReleaseError type).
const py::Signature validate_signature("validate", "manifest");
py::Ref validate_function(PyObject* captured, const py::Arguments& args) {
  // The tuple arrives as the function's self object. The four pointers are borrowed from it and
  // stay valid while the function object lives; their order must match the tuple built in
  // network_steps.
  PyObject* xbmc = PyTuple_GET_ITEM(captured, 0);
  PyObject* monitor = PyTuple_GET_ITEM(captured, 1);
  PyObject* progress = PyTuple_GET_ITEM(captured, 2);
  PyObject* release_error = PyTuple_GET_ITEM(captured, 3);
  bool has_progress = progress != Py_None;
  if (has_progress && py::truthy(py::call_method(progress, "iscanceled").get())) py::raise(release_error, "Update canceled");
  py::Ref dependencies = py::call_method(args[0], "findall", {py::text("requires/import").get()});
  py::Ref walk = py::Ref::check(PyObject_GetIter(dependencies.get()));
  while (py::Ref dependency = py::Ref::steal(PyIter_Next(walk.get()))) {
    py::Ref name = py::call_method(dependency.get(), "get", {py::text("addon").get(), py::text("").get()});
    // Without a default, a missing attribute gives None, which does not equal "true", so a
    // dependency counts as required unless it says otherwise.
    py::Ref optional = py::call_method(dependency.get(), "get", {py::text("optional").get()});
    // xbmc.python names Kodi's Python interface rather than an add-on that could be enabled, so it
    // is passed over together with the optional ones.
    if (py::text_equals(name.get(), "xbmc.python") || py::text_equals(optional.get(), "true")) continue;
    // A name that is not a plain add-on id never reaches a Kodi condition.
    std::string id = py::is_text(name.get()) ? std::string(py::utf8(name.get())) : std::string();
    // A missing name and one that is not a str both end up as an empty id and are refused.
    // "script.module.x-1" is plain, "a b" is not. The cast to unsigned char is needed because
    // isalnum is undefined for negative values.
    bool plain = !id.empty();
    for (char c : id) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
    if (!plain) py::raise(release_error, "Required dependency is unavailable");
    py::Ref enabled = py::call_method(xbmc, "getCondVisibility", {py::text("System.AddonIsEnabled(" + id + ")").get()});
    if (!py::truthy(enabled.get())) py::raise(release_error, "Required dependency is unavailable");
  }
  if (PyErr_Occurred()) py::rethrow();
  if (has_progress) py::call_method(progress, "close");
  // Kodi is sent to its home window and, through the second argument, the call waits for that to
  // finish. This comes after the dependency checks, so a refused update leaves the user's window
  // as it was.
  py::call_method(xbmc, "executebuiltin", {py::text("ActivateWindow(Home)").get(), Py_True});
  // waitForAbort returns true only when Kodi is shutting down; otherwise it is a pause of half a
  // second before the caller swaps the folders.
  if (py::truthy(py::call_method(monitor, "waitForAbort", {py::real(0.5).get()}).get()))
    py::raise(release_error, "Update interrupted before installation");
  return py::none();
}

// At namespace scope because CPython keeps a pointer to the definition in each function object
// made from it; a local one would be gone too early.
PyMethodDef validate_definition = py::function<validate_signature, validate_function>("validate");

// Only the exact text "false" switches automatic updates off, so an empty or unknown value leaves
// them on.
bool automatic_off(PyObject* addon) {
  py::Ref setting = py::call_method(addon, "getSetting", {py::text("automatic_updates").get()});
  return py::text_equals(setting.get(), "false");
}

py::Ref addon_object(PyObject* xbmcaddon, PyObject* addon_id) {
  return py::call(py::attr(xbmcaddon, "Addon").get(), {addon_id});
}

py::Ref translated(PyObject* xbmcvfs, PyObject* addon, const char* info) {
  py::Ref path = py::call_method(addon, "getAddonInfo", {py::text(info).get()});
  return py::call_method(xbmcvfs, "translatePath", {path.get()});
}

void notify(PyObject* xbmcgui, PyObject* format_text, const std::string& text, const char* icon) {
  py::Ref dialog = py::call(py::attr(xbmcgui, "Dialog").get());
  py::Ref heading = py::call(format_text, {py::text("Pelmora").get()});
  py::Ref message = py::call(format_text, {py::text(text).get()});
  py::call_method(dialog.get(), "notification", {heading.get(), message.get(), py::attr(xbmcgui, icon).get()});
}

// The failures a run turns into its notice: the HTTP library's request errors, file-system errors, value
// errors, the XML reader's parse error and the zip reader's bad-archive error.
bool handled(const State& state, const py::Error& error) {
  // ReleaseError has no test of its own because it is a ValueError. Whatever matches none of
  // these, such as a TypeError, goes on to the caller of run_locked.
  return error.matches(state.request_exception.get()) || error.matches(PyExc_OSError) ||
         error.matches(PyExc_ValueError) ||
         error.matches(py::import_from("xml.etree.ElementTree", "ParseError").get()) ||
         error.matches(py::import_from("zipfile", "BadZipFile").get());
}

// What the steps of one run share. The plain pointers are borrowed from locals of run_locked,
// which outlive this object; progress is owned and stays None in an automatic run, which shows no
// dialog.
struct Session {
  PyObject* xbmc;
  PyObject* xbmcgui;
  PyObject* format_text;
  PyObject* monitor;
  py::Ref progress = py::none();
  bool automatic;
};

// The caller must have checked that there is a dialog, since update cannot be called on None.
void update_progress(Session& run, int percentage, const char* text) {
  py::Ref message = py::call(run.format_text, {py::text(text).get()});
  py::call_method(run.progress.get(), "update", {py::integer(percentage).get(), message.get()});
}

bool canceled(Session& run) {
  return !run.progress.is(Py_None) && py::truthy(py::call_method(run.progress.get(), "iscanceled").get());
}

// The steps of one session that need its HTTP session, from the search to the installed notice; a return
// before the installation ends the session without a notice.
void network_steps(PyObject* module, Session& run, PyObject* addon, PyObject* root, PyObject* session) {
  const State& module_state = state(module);
  PyObject* find_args[] = {root, session};
  py::Ref release = find_release(module, find_release_signature.parse(find_args, 2, nullptr));
  // The add-on folder holds a valid manifest, and this run holds the update gate: what a killed run left
  // beside it can go.
  try {
    // The path is converted while the interpreter lock is still held, because native_path needs
    // Python. An engine error during the clean-up is dropped: leftovers that cannot be removed do
    // not stop the update.
    std::string path = native_path(root);
    py::without_gil([&] { update::remove_leftovers(update::system_files(), path); });
  } catch (const engine::Error&) {
  }
  if (canceled(run)) return;
  if (release.is(Py_None)) {
    // An automatic run that finds nothing new ends silently; one the user started closes its
    // dialog first and then tells them.
    if (run.automatic) return;
    py::call_method(run.progress.get(), "close");
    notify(run.xbmcgui, run.format_text, "Você já está usando a versão mais recente.", "NOTIFICATION_INFO");
    return;
  }
  py::Ref player_type = py::attr(run.xbmc, "Player");
  // The update waits for playback to end, asking about every 5 seconds. The wait also ends on a
  // cancel, on Kodi's shutdown, or when an automatic run finds its setting switched off in the
  // meantime.
  while (py::truthy(py::call_method(py::call(player_type.get()).get(), "isPlaying").get())) {
    if (!run.progress.is(Py_None)) {
      update_progress(run, 25, "Aguardando a reprodução terminar para atualizar...");
      if (canceled(run)) return;
    }
    if (py::truthy(py::call_method(run.monitor, "waitForAbort", {py::integer(5).get()}).get())) return;
    if (run.automatic && automatic_off(addon)) return;
  }
  // With nothing playing the loop body does not run, so the abort request has to be asked for here
  // before the long download starts.
  if (py::truthy(py::call_method(run.monitor, "abortRequested").get())) return;
  // The tuple holds its own references, and validate keeps the tuple, so the captured objects live
  // as long as the function does.
  py::Ref captured = py::tuple({run.xbmc, run.monitor, run.progress.get(), module_state.release_error.get()});
  py::Ref validate = py::Ref::check(PyCFunction_NewEx(&validate_definition, captured.get(), nullptr));
  if (!run.progress.is(Py_None)) update_progress(run, 50, "Baixando e preparando a atualização...");
  PyObject* install_args[] = {root, PyTuple_GET_ITEM(release.get(), 0), PyTuple_GET_ITEM(release.get(), 1), session,
                              validate.get()};
  py::Ref version = install_release(module, install_release_signature.parse(install_args, 5, nullptr));
  if (!run.progress.is(Py_None)) py::call_method(run.progress.get(), "close");
  // Kodi is told to scan its local add-ons again, so that it notices the version now in the
  // folder.
  py::call_method(run.xbmc, "executebuiltin", {py::text("UpdateLocalAddons").get()});
  notify(run.xbmcgui, run.format_text,
         "Atualizado para a versão " + text_of(version.get()) + ". Reabra o addon para continuar.", "NOTIFICATION_INFO");
}

const py::Signature run_locked_signature("run_locked", "addon_id, automatic=");
// Takes no gate itself: the caller must already hold the update gate, as run does, because the
// steps below remove leftovers and replace the add-on folder.
py::Ref run_locked(PyObject* module, const py::Arguments& args) {
  const State& module_state = state(module);
  bool automatic = args[1] && py::truthy(args[1]);
  py::Ref xbmc = py::import("xbmc");
  py::Ref xbmcaddon = py::import("xbmcaddon");
  py::Ref xbmcgui = py::import("xbmcgui");
  py::Ref xbmcvfs = py::import("xbmcvfs");
  py::Ref session_property = py::import_from("config", "UPDATE_SESSION_PROPERTY");
  py::Ref format_text = py::import_from("formatting", "format_text");
  py::Ref addon = addon_object(xbmcaddon.get(), args[0]);
  py::Ref window = py::call(py::attr(xbmcgui.get(), "Window").get(), {py::integer(10000).get()});
  // Asked again although run has already asked, since this function can also be called directly.
  // It comes before the property is set, so this return has nothing to clear.
  if (automatic && automatic_off(addon.get())) return py::none();
  py::call_method(window.get(), "setProperty", {session_property.get(), py::text("true").get()});
  py::Ref monitor = py::call(py::attr(xbmc.get(), "Monitor").get());
  Session run{xbmc.get(), xbmcgui.get(), format_text.get(), monitor.get(), py::none(), automatic};

  // Shared by the normal end and the rethrow below, so that the dialog and the session property
  // are cleared either way.
  auto end_session = [&] {
    if (!run.progress.is(Py_None)) py::call_method(run.progress.get(), "close");
    py::call_method(window.get(), "clearProperty", {session_property.get()});
  };
  // The inner try turns the expected failures into a notice and so continues to the normal end;
  // the outer one cleans up for everything else and passes it on.
  try {
    try {
      if (!automatic) {
        run.progress = py::call(py::attr(xbmcgui.get(), "DialogProgress").get());
        py::call_method(run.progress.get(), "create",
                        {py::call(format_text.get(), {py::text("Pelmora").get()}).get(),
                         py::call(format_text.get(), {py::text("Verificando atualizações...").get()}).get()});
      }
      py::Ref root = py::call(py::import_from("os.path", "abspath").get(),
                              {translated(xbmcvfs.get(), addon.get(), "path").get()});
      py::Ref session = py::call(module_state.session_type.get());
      try {
        network_steps(module, run, addon.get(), root.get(), session.get());
      } catch (...) {
        py::call_method(session.get(), "close");
        throw;
      }
      py::call_method(session.get(), "close");
    } catch (const py::Error& error) {
      if (!handled(module_state, error)) throw;
      // An automatic run fails silently, and a user who has canceled gets no error notice either.
      // Only a run that was started by hand and not canceled reports the failure.
      if (!automatic && !canceled(run)) {
        py::call_method(run.progress.get(), "close");
        notify(xbmcgui.get(), format_text.get(), "Não foi possível atualizar agora. Tente novamente mais tarde.",
               "NOTIFICATION_ERROR");
      }
    }
  } catch (...) {
    end_session();
    throw;
  }
  end_session();
  return py::none();
}

const py::Signature run_signature("run", "addon_id, automatic=");
py::Ref run(PyObject* module, const py::Arguments& args) {
  bool automatic = args[1] && py::truthy(args[1]);
  py::Ref xbmcaddon = py::import("xbmcaddon");
  py::Ref xbmcvfs = py::import("xbmcvfs");
  py::Ref gate_type = py::import_from("actions", "ActionGate");
  py::Ref addon = addon_object(xbmcaddon.get(), args[0]);
  // Checked before the gate is created, so a switched-off automatic run neither takes the gate nor
  // gets in the way of one started by hand.
  if (automatic && automatic_off(addon.get())) return py::none();
  py::Ref directory = translated(xbmcvfs.get(), addon.get(), "profile");
  py::Ref gate = py::call(gate_type.get(), {directory.get(), py::text("updates").get(), py::text("update").get()});
  // The gate is a Python context manager driven by hand. A false result means that it was not
  // acquired; then run_locked is skipped, and only a user-started run says so.
  py::Ref acquired = py::call_method(gate.get(), "__enter__");
  try {
    if (py::truthy(acquired.get())) {
      PyObject* locked_args[] = {args[0], automatic ? Py_True : Py_False};
      run_locked(module, run_locked_signature.parse(locked_args, 2, nullptr));
    } else if (!automatic) {
      py::call(py::import_from("feedback", "show_status").get(), {py::text("Aguarde, uma verificação já foi solicitada.").get()});
    }
  } catch (const py::Error& error) {
    // __exit__ gets the type, the exception and its traceback, as from a with statement, but its
    // result is ignored: the exception goes on in any case.
    PyObject* exception = error.exception();
    py::Ref type = py::Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exception)));
    py::call_method(gate.get(), "__exit__", {type.get(), exception, py::attr(exception, "__traceback__").get()});
    throw;
  }
  // Reached as well when the gate was not acquired, just as a with statement would call it after
  // any __enter__ that returned.
  py::call_method(gate.get(), "__exit__", {Py_None, Py_None, Py_None});
  return py::none();
}

// The empty entry at the end is the mark at which CPython stops reading the table, so new
// functions go above it.
PyMethodDef functions[] = {
    py::function<version_key_signature, version_key>("version_key"),
    py::function<download_signature, download>("download"),
    py::function<find_release_signature, find_release>("find_release"),
    py::function<install_release_signature, install_release>("install_release"),
    py::function<run_signature, run>("run"),
    py::function<run_locked_signature, run_locked>("run_locked"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  // ReleaseError is created once per module state and also published under its name, so that
  // Python callers can catch the very type that refuse raises.
  state.release_error = py::new_exception("resources.lib.release_updates.ReleaseError", PyExc_ValueError);
  module.add("ReleaseError", state.release_error);
  // These are the HTTP module's own classes, so errors raised here are caught by the same handlers
  // as those raised by its Session. If one of the imports fails, the module fails to load.
  state.session_type = py::import_from("resources.lib.sources.shared.http", "Session");
  state.request_exception = py::import_from("resources.lib.sources.shared.http", "RequestException");
  state.too_many_redirects = py::import_from("resources.lib.sources.shared.http", "TooManyRedirects");
  state.read_timeout = py::import_from("resources.lib.sources.shared.http", "ReadTimeout");
  module.add_functions(functions);
}

}  // namespace

PyModuleDef* definition() {
  // Built on the first call and kept for the life of the process, because CPython goes on using
  // the definition after the module has been created.
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.release_updates");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::release_updates
