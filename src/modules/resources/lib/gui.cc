// PelmoraGUI, the one presentation object of a plugin request: plugin URLs, directories, the option dialog,
// playback start, error display, the information, notice and community dialogs and the update requests.
// Kodi's modules (xbmc, xbmcgui, xbmcplugin) and the configuration constants are looked up at each call;
// the text rules are the formatting module's.
//
// The builtins that start a listing of this add-on (Container.Refresh, Container.Update) are queued instead
// of run: while this request holds the navigation gate, the listing they start would be refused as a
// duplicate. The plugin entry runs the queue (run_queued_builtins) once it has left the gate.
//
// The fields (handle, base_url, source_id, preferred_backend, root) are plain instance attributes, read by
// name at each use.
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/form/form.h"
#include "engine/http/url.h"
#include "engine/text/unicode.h"
#include "modules/definitions.h"
#include "modules/resources/lib/errors.h"
#include "modules/resources/lib/formatting.h"
#include "modules/resources/lib/playback.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/call.h"
#include "py/json.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/path.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::gui {

namespace {

namespace text = sources::shared::text;
using formatting::format_heading;
using formatting::format_text;

struct Gui {
  std::vector<std::string> queued_builtins;
  bool answered = false;  // whether Kodi's request was ended or resolved
};
using Self = py::Instance<Gui>;

struct State {
  py::Ref gui_type;
  auto refs() { return std::tie(gui_type); }
};

constexpr int kHomeWindow = 10000;
constexpr std::string_view kProduct = "Pelmora";
constexpr std::string_view kFanart = "resources/media/fanart.jpg";
constexpr std::string_view kUpdateScript = "resources/lib/updates.py";

constexpr std::pair<std::string_view, std::string_view> kIcons[] = {
    {"settings", "DefaultAddonService.png"}, {"update", "DefaultAddonRepository.png"},
    {"information", "DefaultAddon.png"},     {"search", "DefaultAddonsSearch.png"},
    {"tv", "DefaultTVShows.png"},            {"featured", "DefaultMovies.png"},
    {"season", "DefaultTVShows.png"},        {"collection", "DefaultTVShows.png"},
    {"next", "DefaultFolderBack.png"},       {"play", "DefaultVideo.png"},
    {"channel", "DefaultVideo.png"},
};

constexpr std::string_view kHlsTypes[] = {"application/vnd.apple.mpegurl", "application/x-mpegURL",
                                          "application/x-mpegurl"};

// --- small helpers ------------------------------------------------------------------------------------------

py::Ref txt(std::string_view utf8) { return py::text_keeping_surrogates(utf8); }
std::string utf8(PyObject* value) { return py::utf8_keeping_surrogates(value); }
py::Ref key(const char* name) { return py::text(name); }
py::Ref field(PyObject* mapping, const char* name, PyObject* fallback = Py_None) {
  return py::get(mapping, key(name).get(), fallback);
}
void put(PyObject* mapping, const char* name, PyObject* value) { py::set_item(mapping, key(name).get(), value); }
py::Ref empty_dict() { return py::new_dict(); }
bool is(PyObject* value, std::string_view expected) {
  return py::is_text(value) && py::utf8_keeping_surrogates(value) == expected;
}

py::Ref kodi(const char* module) { return py::import(module); }
py::Ref config(const char* name) { return py::import_from("resources.lib.config", name); }
py::Ref new_dialog() { return py::call_method(kodi("xbmcgui").get(), "Dialog"); }
py::Ref home_window() { return py::call_method(kodi("xbmcgui").get(), "Window", {py::integer(kHomeWindow).get()}); }
void run_builtin(std::string_view command) {
  py::call_method(kodi("xbmc").get(), "executebuiltin", {txt(command).get()});
}

// A notification headed by the product name, with Kodi's default time and sound.
void notify(std::string_view message, const char* icon) {
  py::Ref xbmcgui = kodi("xbmcgui");
  py::call_method(new_dialog().get(), "notification",
                  {txt(format_text(kProduct)).get(), txt(format_text(message)).get(), py::attr(xbmcgui.get(), icon).get()});
}

py::Ref self_field(Self& self, const char* name) { return py::attr(self.object(), name); }
bool has_directory(Self& self) { return py::compare(self_field(self, "handle").get(), py::integer(0).get(), Py_GE); }

py::Ref under_root(Self& self, std::string_view relative) { return py::join_path(self_field(self, "root").get(), relative); }

// The bare address of a Kodi playback URL: everything before its first "|".
std::string_view bare_address(std::string_view url) { return url.substr(0, url.find('|')); }

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Copies every entry of the record's "art" whose value is true by its truth, in its order.
void add_set_art(PyObject* art, PyObject* record) {
  py::Ref entries = py::Ref::check(PyMapping_Items(field(record, "art", empty_dict().get()).get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    PyObject* pair = PyList_GET_ITEM(entries.get(), i);
    if (py::truthy(PyTuple_GET_ITEM(pair, 1))) py::set_item(art, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
  }
}

// --- plugin URLs ----------------------------------------------------------------------------------------------

std::string value_text(PyObject* value) {
  if (PyDict_Check(value) || PyList_Check(value) || PyTuple_Check(value)) return py::json::dumps(value, py::json::kCompact);
  return py::form_text(value);
}

// base_url "?" and the form-encoded parameters of a dict, in its order; "source" added last from the GUI's
// source id when the parameters name none.
std::string url_of(Self& self, PyObject* params) {
  std::vector<engine::form::Field> fields;
  bool names_source = false;
  Py_ssize_t position = 0;
  PyObject* name = nullptr;
  PyObject* value = nullptr;
  while (params && PyDict_Next(params, &position, &name, &value)) {
    if (py::text_equals(name, "source")) names_source = true;
    if (value == Py_None) continue;
    fields.push_back({py::form_text(name), value_text(value)});
  }
  if (!names_source) {
    py::Ref source = self_field(self, "source_id");
    if (py::truthy(source.get())) fields.push_back({"source", py::form_text(source.get())});
  }
  return utf8(self_field(self, "base_url").get()) + "?" + engine::form::encode(fields);
}

std::string url_with(Self& self, std::initializer_list<std::pair<const char*, PyObject*>> params) {
  return url_of(self, py::keywords(params).get());
}

std::string run_plugin(const std::string& url) { return "RunPlugin(\"" + url + "\")"; }

// --- construction and the small operations ------------------------------------------------------------------

// The add-on's folder: the native module lives in lib/<build>/ inside it, so its file's folder taken three
// times, as for resources/lib/gui.
py::Ref addon_root() {
  py::Ref path = py::attr(kodi("addon_core").get(), "__file__");
  py::Ref os_path = kodi("os.path");
  for (int i = 0; i < 3; ++i) path = py::call_method(os_path.get(), "dirname", {path.get()});
  return path;
}

const py::Signature init_signature("PelmoraGUI", "addon_handle, base_url, *, source_id=, preferred_backend=");
void init(Self& self, const py::Arguments& args) {
  PyObject* object = self.object();
  py::set_attr(object, "handle", args[0]);
  py::set_attr(object, "base_url", args[1]);
  py::set_attr(object, "source_id", args.given(2) ? args[2] : py::text("").get());
  py::set_attr(object, "preferred_backend", args.given(3) ? args[3] : py::text("ffmpegdirect").get());
  py::set_attr(object, "root", addon_root().get());
  self.value.queued_builtins.clear();
}

const py::Signature create_url_signature("create_url", "**params");
py::Ref create_url(Self& self, const py::Arguments& args) { return txt(url_of(self, args.keywords().get())); }

const py::Signature request_search_signature("request_search", "prompt=");
py::Ref request_search(Self&, const py::Arguments& args) {
  std::string heading = args.given(0) ? format_heading(args[0]) : format_heading(std::string_view("Pesquisar no Pelmora"));
  py::Ref kwargs = py::keywords({{"type", py::attr(kodi("xbmcgui").get(), "INPUT_ALPHANUM").get()}});
  py::Ref entered = py::call_method(new_dialog().get(), "input", {txt(heading).get()}, kwargs.get());
  return py::call_method(entered.get(), "strip");
}

void end_directory(Self& self, PyObject* succeeded) {
  if (!has_directory(self)) return;
  self.value.answered = true;
  py::call_method(kodi("xbmcplugin").get(), "endOfDirectory", {self_field(self, "handle").get(), succeeded},
                  py::keywords({{"cacheToDisc", Py_False}}).get());
}

const py::Signature finish_signature("finish", "succeeded=");
py::Ref finish(Self& self, const py::Arguments& args) {
  end_directory(self, args.given(0) ? args[0] : Py_True);
  return py::none();
}

const py::Signature refresh_signature("refresh", "");
py::Ref refresh(Self& self, const py::Arguments&) {
  self.value.queued_builtins.push_back("Container.Refresh");
  notify("Catálogo atualizado.", "NOTIFICATION_INFO");
  return py::none();
}

const py::Signature use_source_signature("use_source", "info");
py::Ref use_source(Self& self, const py::Arguments& args) {
  py::Ref id = py::attr(args[0], "id");
  py::set_attr(self.object(), "source_id", id.get());
  self.value.queued_builtins.push_back("Container.Update(\"" + url_of(self, nullptr) + "\",replace)");
  return py::none();
}

const py::Signature run_queued_builtins_signature("run_queued_builtins", "");
py::Ref run_queued_builtins(Self& self, const py::Arguments&) {
  std::vector<std::string> queued = std::move(self.value.queued_builtins);
  self.value.queued_builtins.clear();
  for (const std::string& command : queued) run_builtin(command);
  return py::none();
}

// --- directory rendering --------------------------------------------------------------------------------------

// What every entry of one directory shares: Kodi's modules, the handle, the fanart and the menu labels.
struct Directory {
  py::Ref xbmcgui = kodi("xbmcgui");
  py::Ref xbmcplugin = kodi("xbmcplugin");
  py::Ref handle;
  py::Ref fanart;
  py::Ref info_label = txt(format_text(std::string_view("Informações e sinopse")));
  py::Ref refresh_label = txt(format_text(std::string_view("Atualizar catálogo")));
  py::Ref settings_label = txt(format_text(std::string_view("Configurações")));
  py::Ref settings_command;
};

std::string_view icon_of(PyObject* kind, bool playable) {
  if (py::is_text(kind)) {
    std::string name = utf8(kind);
    for (const auto& [entry_kind, icon] : kIcons) {
      if (entry_kind == name) return icon;
    }
  }
  return playable ? "DefaultVideo.png" : "DefaultFolder.png";
}

// The first of the values that is true by its truth, else the last one.
py::Ref first_set(std::initializer_list<py::Ref> values) {
  py::Ref chosen;
  for (const py::Ref& value : values) {
    chosen = value;
    if (py::truthy(value.get())) break;
  }
  return chosen;
}

void render_entry(Self& self, const Directory& directory, PyObject* item) {
  py::Ref action = field(item, "action");
  bool is_video = py::truthy(field(item, "is_video").get());
  if (!py::truthy(action.get())) action = py::text(is_video ? "play" : "details");
  bool playable = is_video || is(action.get(), "play");
  py::Ref kind = field(item, "kind", py::text("").get());

  py::Ref labelled = py::dict_of(item);
  put(labelled.get(), "kind", py::truthy(kind.get()) ? kind.get() : py::text(playable ? "" : "category").get());
  py::Ref label = formatting::format_item(labelled.get());
  py::Ref title = field(label.get(), "title");

  py::Ref name = py::item(item, key("name").get());
  py::Ref item_title = field(item, "title");
  py::Ref fallback = py::truthy(item_title.get()) ? item_title : name;
  std::string prepared_plot_key;
  py::Ref info = formatting::prepare_info(field(item, "info", empty_dict().get()).get(), text::display_form(fallback.get()),
                                          &prepared_plot_key);
  put(info.get(), "title", title.get());
  py::Ref list_item = py::call(py::attr(directory.xbmcgui.get(), "ListItem").get(), {},
                               py::keywords({{"label", field(label.get(), "label").get()}}).get());
  py::call_method(list_item.get(), "setLabel2", {py::text("").get()});

  // The key of a plot without references or tags is that of its cleaned text, which prepare_info made.
  py::Ref plot = field(info.get(), "plot", py::text("").get());
  std::string plot_text = text::key_form(plot.get());
  std::string plot_key = py::is_text(plot.get()) && plot_text.find_first_of("&[") == std::string::npos
                             ? std::move(prepared_plot_key)
                             : text::normalized(plot_text);
  if (plot_key == text::normalized(text::key_form(name.get())) || plot_key == text::normalized(text::key_form(title.get()))) {
    put(info.get(), "plot", py::text("").get());
  }
  py::call_method(list_item.get(), "setInfo", {py::text("video").get(), formatting::format_info(info.get()).get()});

  py::Ref art = empty_dict();
  put(art.get(), "icon", py::text(icon_of(kind.get(), playable)).get());
  put(art.get(), "fanart", directory.fanart.get());
  py::Ref thumb = field(item, "thumb");
  if (py::truthy(thumb.get())) {
    put(art.get(), "thumb", thumb.get());
    put(art.get(), "poster", thumb.get());
  }
  add_set_art(art.get(), item);
  py::Ref cover = first_set({field(art.get(), "thumb"), field(art.get(), "poster")});
  if (py::truthy(cover.get())) {
    for (const char* name_of_art : {"thumb", "poster"}) {
      if (!py::contains(art.get(), key(name_of_art).get())) put(art.get(), name_of_art, cover.get());
    }
    put(art.get(), "icon", cover.get());
  }
  py::call_method(list_item.get(), "setArt", {art.get()});

  py::Ref params = py::dict_of(field(item, "params", empty_dict().get()).get());
  put(params.get(), "action", action.get());
  py::Ref target = first_set({field(item, "source"), field(params.get(), "source"), self_field(self, "source_id")});
  if (py::truthy(target.get())) put(params.get(), "source", target.get());

  if (playable) {
    py::Ref media = first_set({field(item, "url"), field(params.get(), "video_url"), field(params.get(), "url")});
    py::discard(params.get(), key("url").get());
    put(params.get(), "video_url", media.get());
    put(params.get(), "title", py::truthy(item_title.get()) ? item_title.get() : field(info.get(), "title").get());
    if (!py::contains(params.get(), key("referer").get())) put(params.get(), "referer", field(item, "referer").get());
    py::Ref variants = field(item, "variants");
    if (py::truthy(variants.get())) put(params.get(), "variants", variants.get());
    py::call_method(list_item.get(), "setProperty", {py::text("IsPlayable").get(), py::text("true").get()});
  }

  py::Ref menu = py::new_list();
  auto add_command = [&](const py::Ref& entry_label, const py::Ref& command) {
    py::Ref entry = py::tuple({entry_label.get(), command.get()});
    py::append(menu.get(), entry.get());
  };
  py::Ref info_url = first_set({field(item, "info_url"), field(item, "url"), field(params.get(), "url")});
  bool described = playable || is(kind.get(), "season") || is(kind.get(), "collection") ||
                   is(field(info.get(), "mediatype").get(), "tvshow");
  if (py::truthy(info_url.get()) && described) {
    add_command(directory.info_label, txt(run_plugin(url_with(
        self, {{"action", py::text("info").get()}, {"url", info_url.get()}, {"source", target.get()}}))));
  }
  add_command(directory.refresh_label,
              txt(run_plugin(url_with(self, {{"action", py::text("refresh").get()}, {"source", target.get()}}))));
  add_command(directory.settings_label, directory.settings_command);
  py::call_method(list_item.get(), "addContextMenuItems", {menu.get()});

  bool folder = !playable && !is(action.get(), "community") && !is(action.get(), "settings") &&
                !is(action.get(), "check_update");
  py::call_method(directory.xbmcplugin.get(), "addDirectoryItem",
                  {directory.handle.get(), txt(url_of(self, params.get())).get(), list_item.get()},
                  py::keywords({{"isFolder", py::boolean(folder).get()}}).get());
}

const py::Signature render_menu_signature("render_menu", "page");
py::Ref render_menu(Self& self, const py::Arguments& args) {
  py::Ref page = py::Ref::borrow(args[0]);
  if (PyList_Check(page.get())) {
    py::Ref bare = empty_dict();
    put(bare.get(), "title", txt(kProduct).get());
    put(bare.get(), "items", page.get());
    put(bare.get(), "content", py::text("videos").get());
    page = bare;
  }
  py::Ref source = field(page.get(), "source");
  if (py::truthy(source.get())) py::set_attr(self.object(), "source_id", source.get());
  py::Ref content = field(page.get(), "content", py::text("videos").get());
  std::string category = text::clean_text(text::display_form(field(page.get(), "title", py::text("").get()).get()));
  if (category == kProduct) category = "Catálogo";

  Directory directory;
  directory.handle = self_field(self, "handle");
  directory.fanart = under_root(self, kFanart);
  // The source id stays as the page set it for the whole directory.
  directory.settings_command = txt(run_plugin(url_with(self, {{"action", py::text("settings").get()}})));
  PyObject* plugin = directory.xbmcplugin.get();
  py::call_method(plugin, "setContent", {directory.handle.get(), content.get()});
  py::call_method(plugin, "setPluginCategory", {directory.handle.get(), txt(format_heading(std::string_view(category))).get()});
  std::vector<const char*> sorts = {"SORT_METHOD_UNSORTED", "SORT_METHOD_LABEL"};
  if (is(content.get(), "episodes")) sorts.push_back("SORT_METHOD_EPISODE");
  for (const char* sort : sorts) {
    py::call_method(plugin, "addSortMethod", {directory.handle.get(), py::attr(plugin, sort).get()});
  }

  py::Ref items = py::item(page.get(), key("items").get());
  if (!py::truthy(items.get())) notify("Nenhum resultado encontrado.", "NOTIFICATION_INFO");
  py::Ref iterator = py::Ref::check(PyObject_GetIter(items.get()));
  while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) render_entry(self, directory, item.get());
  if (PyErr_Occurred()) py::rethrow();
  end_directory(self, Py_True);
  return py::none();
}

// --- the option dialog ------------------------------------------------------------------------------------------

bool contains_folded(std::string_view line, std::string_view language) {
  return engine::text::casefold(line).find(engine::text::casefold(language)) != std::string::npos;
}

const py::Signature select_option_signature("select_option", "options, heading=");
py::Ref select_option(Self&, const py::Arguments& args) {
  PyObject* options = args[0];
  if (!py::truthy(options)) py::raise(PyExc_ValueError, "Content options were not found");
  Py_ssize_t count = PyObject_Length(options);
  if (count < 0) py::rethrow();
  auto option_at = [&](Py_ssize_t i) { return py::Ref::check(PySequence_GetItem(options, i)); };
  if (count == 1) return option_at(0);

  py::Ref heading = args.given(1) ? py::Ref::borrow(args[1]) : py::text("");
  bool qualities = is(heading.get(), "Escolha a qualidade");
  std::vector<std::string> lines;
  bool every_language = true;
  for (Py_ssize_t i = 0; i < count; ++i) {
    py::Ref option = option_at(i);
    py::Ref label = py::item(option.get(), key("label").get());
    std::string line = qualities ? formatting::format_quality(label.get())
                                 : text::clean_text(text::display_form(label.get()));
    py::Ref own_language = field(option.get(), "language");
    std::string language = py::truthy(own_language.get()) ? utf8(own_language.get())
                                                           : std::string(text::language_label(line));
    if (!language.empty() && !contains_folded(line, language)) line += " \u2022 " + language;
    lines.push_back(std::move(line));
    every_language = every_language && (py::truthy(own_language.get()) ||
                                        !text::language_label(text::key_form(label.get())).empty());
  }
  std::vector<std::string> shown = lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t total = 0, running = 0;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (lines[j] != lines[i]) continue;
      ++total;
      if (j <= i) ++running;
    }
    if (total > 1) shown[i] += " \u2022 Opção " + std::to_string(running);
  }
  if (!py::truthy(heading.get())) heading = py::text(every_language ? "Escolha o idioma" : "Escolha uma opção");

  py::Ref labels = py::new_list();
  for (const std::string& line : shown) {
    py::Ref record = empty_dict();
    put(record.get(), "name", txt(line).get());
    py::append(labels.get(), field(formatting::format_item(record.get()).get(), "label").get());
  }
  py::Ref chosen = py::call_method(new_dialog().get(), "select", {txt(format_heading(heading.get())).get(), labels.get()});
  long index = py::to_long(chosen.get());
  if (index >= 0 && index < count) return option_at(index);
  return py::none();
}

// --- playback -------------------------------------------------------------------------------------------------------

void resolve(Self& self, bool succeeded, PyObject* list_item) {
  if (!has_directory(self)) return;
  self.value.answered = true;
  py::call_method(kodi("xbmcplugin").get(), "setResolvedUrl",
                  {self_field(self, "handle").get(), py::boolean(succeeded).get(), list_item});
}

void resolve_failed(Self& self) {
  if (!has_directory(self)) return;
  resolve(self, false, py::call_method(kodi("xbmcgui").get(), "ListItem").get());
}

const py::Signature cancel_playback_signature("cancel_playback", "");
py::Ref cancel_playback(Self& self, const py::Arguments&) {
  resolve_failed(self);
  return py::none();
}

const py::Signature check_backend_signature("check_backend", "backend");
py::Ref check_backend(Self&, const py::Arguments& args) {
  if (!is(args[0], "auto") && !is(args[0], "native") && !is(args[0], "ffmpegdirect")) {
    py::raise(PyExc_ValueError, "Unknown playback backend");
  }
  return py::boolean(true);
}

const py::Signature playback_backend_signature("playback_backend", "requested, playback");
py::Ref playback_backend(Self& self, const py::Arguments& args) {
  std::string condition = "System.AddonIsEnabled(" + utf8(config("FFMPEG_ADDON_ID").get()) + ")";
  py::Ref available = py::call_method(kodi("xbmc").get(), "getCondVisibility", {txt(condition).get()});
  return playback::select_backend(args[0], self_field(self, "preferred_backend").get(), available.get());
}

const py::Signature install_backend_signature("install_backend", "");
py::Ref install_backend(Self& self, const py::Arguments&) {
  run_builtin("InstallAddon(" + utf8(config("FFMPEG_ADDON_ID").get()) + ")");
  end_directory(self, Py_True);
  return py::none();
}

const py::Signature start_playback_signature("start_playback",
                                             "video_url, title, mime_type=, metadata=, backend=");
py::Ref start_playback(Self& self, const py::Arguments& args) {
  py::Ref metadata = args.given(3) && py::truthy(args[3]) ? py::Ref::borrow(args[3]) : empty_dict();
  PyObject* mime_type = args.given(2) ? args[2] : Py_None;
  py::Ref backend = args.given(4) ? py::Ref::borrow(args[4]) : py::text("ffmpegdirect");
  bool is_live = py::truthy(field(metadata.get(), "is_live").get());

  std::string url = utf8(args[0]);
  engine::http::UrlParts parts = engine::http::urlsplit(bare_address(url));
  std::string media_path = engine::text::lower(parts.path);
  bool is_hls = media_path.ends_with(".m3u8");
  if (py::is_text(mime_type)) {
    for (std::string_view hls : kHlsTypes) is_hls = is_hls || utf8(mime_type) == hls;
  }
  py::Ref mime = py::Ref::borrow(mime_type);
  if (is_hls) {
    mime = py::text("application/vnd.apple.mpegurl");
  } else if (mime_type == Py_None && (media_path.ends_with(".mp4") || media_path.find("/proxy") != std::string::npos)) {
    mime = py::text("video/mp4");
  }

  py::Ref video_url = py::Ref::borrow(args[0]);
  if (is(backend.get(), "native") && !is_live) video_url = playback::native_playback_url(args[0]);
  url = utf8(video_url.get());

  py::Ref title = py::Ref::borrow(args[1]);
  py::Ref info = formatting::prepare_info(field(metadata.get(), "info", empty_dict().get()).get(),
                                          py::truthy(title.get()) ? text::display_form(title.get()) : std::string(kProduct));
  py::Ref xbmcgui = kodi("xbmcgui");
  py::Ref list_item = py::call(py::attr(xbmcgui.get(), "ListItem").get(), {},
                               py::keywords({{"label", txt(format_text(py::item(info.get(), key("title").get()).get())).get()},
                                             {"path", video_url.get()}}).get());
  py::call_method(list_item.get(), "setInfo", {py::text("video").get(), formatting::format_info(info.get()).get()});
  py::Ref art = empty_dict();
  put(art.get(), "fanart", under_root(self, kFanart).get());
  add_set_art(art.get(), metadata.get());
  py::call_method(list_item.get(), "setArt", {art.get()});

  auto property = [&](const std::string& name, std::string_view value) {
    py::call_method(list_item.get(), "setProperty", {txt(name).get(), txt(value).get()});
  };
  property("IsPlayable", "true");
  if (is_live) property("isrealtimestream", "true");
  if (is(backend.get(), "ffmpegdirect")) {
    std::string addon = utf8(config("FFMPEG_ADDON_ID").get());
    property("inputstream", addon);
    property(addon + ".open_mode", utf8(config(is_live ? "FFMPEG_LIVE_OPEN_MODE" : "FFMPEG_VOD_OPEN_MODE").get()));
    property(addon + ".is_realtime_stream", is_live ? "true" : "false");
    if (is_hls) property(addon + ".manifest_type", "hls");
  } else if (is(backend.get(), "native") && is_web_scheme(engine::http::urlsplit(bare_address(url)).scheme)) {
    property("inputstream", utf8(config("NATIVE_INPUTSTREAM_ID").get()));
  }
  if (py::truthy(mime.get())) {
    py::call_method(list_item.get(), "setMimeType", {mime.get()});
    py::call_method(list_item.get(), "setContentLookup", {Py_False});
  }
  py::call_method(home_window().get(), "setProperty",
                  {config("PRESENCE_WINDOW_PROPERTY").get(), txt(bare_address(url)).get()});
  resolve(self, true, list_item.get());
  return py::none();
}

// --- errors ----------------------------------------------------------------------------------------------------------

constexpr std::string_view kOutage =
    "O serviço de reprodução está temporariamente indisponível. Essa indisponibilidade não é causada pelo addon. O "
    "acesso deve ser restabelecido quando o serviço voltar a funcionar. Tente novamente mais tarde.";

void show_error_for(Self& self, PyObject* error, bool playback) {
  if (playback) {
    resolve_failed(self);
  } else {
    end_directory(self, Py_False);
  }
  std::string_view message = playback ? "Não foi possível obter o vídeo. Tente novamente."
                                      : "Não foi possível carregar esta página. Tente atualizar.";
  int unavailable = PyObject_IsInstance(error, py::import_from("resources.lib.errors", "MediaUnavailableError").get());
  if (unavailable < 0) py::rethrow();
  if (unavailable) {
    message = py::text_equals(py::attr(error, "reason").get(), "tls")
                  ? "O servidor de vídeo apresentou um certificado inválido. Tente outra opção."
                  : "A fonte não retornou uma mídia acessível. Tente outra opção.";
  }
  if (errors::is_temporary_service_error(error)) {
    py::call_method(new_dialog().get(), "ok",
                    {txt(format_heading(std::string_view("Serviço temporariamente indisponível"))).get(),
                     txt(format_text(kOutage)).get()});
    return;
  }
  notify(message, "NOTIFICATION_ERROR");
}

const py::Signature show_error_signature("show_error", "error, playback=");
py::Ref show_error(Self& self, const py::Arguments& args) {
  show_error_for(self, args[0], args.given(1) && py::truthy(args[1]));
  return py::none();
}

const py::Signature show_playback_error_signature("show_playback_error", "error");
py::Ref show_playback_error(Self& self, const py::Arguments& args) {
  show_error_for(self, args[0], true);
  return py::none();
}

// --- information, notice and community dialogs -------------------------------------------------------------------

constexpr std::string_view kInformation = "Pelmora \u2022 Informações";

const py::Signature show_info_signature("show_info", "data");
py::Ref show_info(Self&, const py::Arguments& args) {
  py::Ref dialog = new_dialog();
  py::call_method(dialog.get(), "textviewer",
                  {txt(format_heading(kInformation)).get(), txt(formatting::format_details(args[0])).get()});
  return py::none();
}

const py::Signature show_notice_signature("show_notice", "title, message");
py::Ref show_notice(Self&, const py::Arguments& args) {
  py::Ref dialog = new_dialog();
  py::call_method(dialog.get(), "ok", {txt(format_heading(args[0])).get(), txt(format_text(args[1])).get()});
  return py::none();
}

// Opens a community address: an Android activity on Android, else the system web browser. Raises ValueError
// for an address that is not http(s) with a host, OSError when no browser takes it.
void open_link(PyObject* address) {
  std::string link = utf8(address);
  engine::http::UrlParts parts;
  try {
    parts = engine::http::urlsplit(link);
  } catch (const engine::Error&) {
    py::raise(PyExc_ValueError, "Invalid community URL");
  }
  std::optional<std::string> host = parts.hostname();
  if (!is_web_scheme(parts.scheme) || !host || host->empty()) py::raise(PyExc_ValueError, "Invalid community URL");
  py::Ref android = py::call_method(kodi("xbmc").get(), "getCondVisibility", {py::text("System.Platform.Android").get()});
  if (py::truthy(android.get())) {
    std::string encoded = engine::form::quote(link, ":/?#[]@!$&()*+,;=%-._~");
    run_builtin("StartAndroidActivity(\"\", \"android.intent.action.VIEW\", \"\", \"" + encoded + "\")");
    return;
  }
  if (!py::truthy(py::call_method(py::import("webbrowser").get(), "open_new_tab", {address}).get())) {
    py::raise(PyExc_OSError, "No browser available");
  }
}

const py::Signature show_community_signature("show_community", "");
py::Ref show_community(Self&, const py::Arguments&) {
  py::Ref heading = txt(format_heading(kInformation));
  py::Ref links = config("COMMUNITY_LINKS");
  Py_ssize_t count = PyObject_Length(links.get());
  if (count < 0) py::rethrow();
  if (count == 0) {
    py::call_method(new_dialog().get(), "ok",
                    {heading.get(), txt(format_text(std::string_view("Os links da comunidade serão divulgados em breve."))).get()});
    return py::none();
  }
  py::Ref labels = py::new_list();
  for (Py_ssize_t i = 0; i < count; ++i) {
    py::Ref pair = py::Ref::check(PySequence_GetItem(links.get(), i));
    py::Ref label = py::Ref::check(PySequence_GetItem(pair.get(), 0));
    py::append(labels.get(), txt(format_heading(label.get())).get());
  }
  long index = py::to_long(py::call_method(new_dialog().get(), "select", {heading.get(), labels.get()}).get());
  if (index < 0 || index >= count) return py::none();
  py::Ref pair = py::Ref::check(PySequence_GetItem(links.get(), index));
  py::Ref address = py::Ref::check(PySequence_GetItem(pair.get(), 1));
  try {
    open_link(address.get());
  } catch (const py::Error& error) {
    bool guarded = error.matches(PyExc_ValueError) || error.matches(PyExc_OSError);
    if (!guarded) {
      py::Ref browser_error = py::import_from("webbrowser", "Error");
      guarded = error.matches(browser_error.get());
    }
    if (!guarded) throw;
    notify("Não foi possível abrir o link neste dispositivo.", "NOTIFICATION_ERROR");
  }
  return py::none();
}

// --- update and start-up requests ---------------------------------------------------------------------------------

std::string update_command(Self& self, bool automatic) {
  std::string addon_id = engine::http::urlsplit(utf8(self_field(self, "base_url").get())).netloc;
  std::string script = utf8(under_root(self, kUpdateScript).get());
  return "RunScript(\"" + script + "\",\"" + addon_id + (automatic ? "\",automatic)" : "\")");
}

// Whether the home window's property is "true"; when it is not, it is set to "true".
bool claim(PyObject* property) {
  py::Ref window = home_window();
  if (py::text_equals(py::call_method(window.get(), "getProperty", {property}).get(), "true")) return false;
  py::call_method(window.get(), "setProperty", {property, py::text("true").get()});
  return true;
}

const py::Signature request_update_signature("request_update", "");
py::Ref request_update(Self& self, const py::Arguments&) {
  run_builtin(update_command(self, false));
  return py::none();
}

const py::Signature request_background_update_signature("request_background_update", "");
py::Ref request_background_update(Self& self, const py::Arguments&) {
  if (claim(config("UPDATE_CHECKED_PROPERTY").get())) run_builtin(update_command(self, true));
  return py::none();
}

const py::Signature claim_startup_notice_signature("claim_startup_notice", "");
py::Ref claim_startup_notice(Self&, const py::Arguments&) {
  return py::boolean(claim(config("NOTICE_SESSION_PROPERTY").get()));
}

// --- the type ------------------------------------------------------------------------------------------------------

PyMethodDef methods[] = {
    py::method<Gui, create_url_signature, create_url>("create_url"),
    py::method<Gui, request_search_signature, request_search>("request_search"),
    py::method<Gui, finish_signature, finish>("finish"),
    py::method<Gui, render_menu_signature, render_menu>("render_menu"),
    py::method<Gui, select_option_signature, select_option>("select_option"),
    py::method<Gui, cancel_playback_signature, cancel_playback>("cancel_playback"),
    py::method<Gui, check_backend_signature, check_backend>("check_backend"),
    py::method<Gui, playback_backend_signature, playback_backend>("playback_backend"),
    py::method<Gui, install_backend_signature, install_backend>("install_backend"),
    py::method<Gui, start_playback_signature, start_playback>("start_playback"),
    py::method<Gui, show_info_signature, show_info>("show_info"),
    py::method<Gui, show_notice_signature, show_notice>("show_notice"),
    py::method<Gui, request_update_signature, request_update>("request_update"),
    py::method<Gui, request_background_update_signature, request_background_update>("request_background_update"),
    py::method<Gui, claim_startup_notice_signature, claim_startup_notice>("claim_startup_notice"),
    py::method<Gui, show_community_signature, show_community>("show_community"),
    py::method<Gui, refresh_signature, refresh>("refresh"),
    py::method<Gui, use_source_signature, use_source>("use_source"),
    py::method<Gui, show_error_signature, show_error>("show_error"),
    py::method<Gui, show_playback_error_signature, show_playback_error>("show_playback_error"),
    py::method<Gui, run_queued_builtins_signature, run_queued_builtins>("run_queued_builtins"),
    {},
};

py::Ref answered(Self& self) { return py::boolean(self.value.answered); }

PyGetSetDef properties[] = {
    py::property<Gui, answered>("answered"),
    {},
};

void body(py::ModuleBody<State>& module) {
  module.state.gui_type =
      module.add_type("PelmoraGUI", py::TypeSpec<Gui>("resources.lib.gui.PelmoraGUI", true)
                                        .slot(Py_tp_init, py::initializer<Gui, init_signature, init>())
                                        .methods(methods)
                                        .properties(properties));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.gui");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::gui
