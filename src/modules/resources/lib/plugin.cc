// PelmoraPlugin: the router of one plugin request. It decodes the query string, dispatches on the action,
// and turns the failures a user can meet (network, data and missing-field errors) into one call of the
// GUI's error display. Every page comes from the facade and every dialog, directory and playback step is
// the GUI's; the play walk and the fallback source selection are its two dialog walks.
#include "modules/definitions.h"
#include "modules/resources/lib/request.h"
#include "py/call.h"
#include "py/json.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::plugin {

namespace {

// Indexes into State::keys, so this order and the text list in body must change together: kUrl is
// 4 and the fifth text is "url", kPlay is 25 and the twenty-sixth is "play". A name added to one
// alone shifts the later lookups onto wrong texts without any error.
enum Key {
  kAction, kSource, kQuery, kPrompt, kUrl, kBackend, kReferer, kVariants, kVideoUrl, kTitle, kItems, kName,
  kItem, kLabel, kParams, kIsVideo, kQualityOptions, kMimeType, kEmpty, kAuto, kEmptyList, kSearchPrompt,
  kWatch, kQualityHeading, kSourceHeading, kPlay, kSearch,
};

// Filled once in body when the module loads, so a later change to the configured hop limit or to
// playback.playback_url is not seen here.
struct State {
  py::Ref plugin_type;
  py::Ref playback_url;       // playback.playback_url
  py::Ref max_hops;           // config.MAX_CONTENT_HOPS, as imported
  py::Ref request_exception;  // the HTTP library's base request error
  py::Ref keys;               // interned, in the order of Key
  auto refs() { return std::tie(plugin_type, playback_url, max_hops, request_exception, keys); }
  // The tuple macro checks no bounds and gives a borrowed reference, which stays valid as long as
  // the module's state holds the tuple.
  PyObject* key(Key which) const { return PyTuple_GET_ITEM(keys.get(), which); }
};

// The fields start as None, so they are valid Python objects even before init has stored the three
// services.
struct Plugin {
  py::Ref api = py::none();
  py::Ref gui = py::none();
  py::Ref settings = py::none();
  auto refs() { return std::tie(api, gui, settings); }
};
using Self = py::Instance<Plugin>;

const State& state(Self& self) { return py::state_of<State>(self.module); }
PyObject* key(Self& self, Key which) { return state(self).key(which); }

// The truth of mapping.get(name) as Python's "if value:" tests it.
py::Ref value_of(Self& self, PyObject* mapping, Key name, PyObject* fallback = Py_None) {
  // Gives the value itself, not a bool. The fallback stands in for an absent key only; a key that
  // is present with None or an empty value keeps that value, which is why many callers add true_or
  // or py::truthy.
  return py::get(mapping, key(self, name), fallback);
}

// The first of two values that is true, else the second.
py::Ref true_or(py::Ref first, py::Ref second) { return py::truthy(first.get()) ? first : second; }

py::Ref list_of(std::initializer_list<PyObject*> items) {
  py::Ref list = py::new_list();
  for (PyObject* item : items) {
    py::append(list.get(), item);
  }
  return list;
}

// The facade's methods called with this take the source by the keyword source_id, while records,
// items and request parameters name it "source".
py::Ref kw_source(PyObject* source) { return py::keywords({{"source_id", source}}); }

std::size_t max_hops(Self& self) {
  Py_ssize_t hops = PyNumber_AsSsize_t(state(self).max_hops.get(), PyExc_OverflowError);
  // -1 is both a possible value and the error mark, so only a pending exception tells them apart.
  if (hops == -1 && PyErr_Occurred()) py::rethrow();
  // A negative limit such as -3 becomes 0 rather than wrapping to a huge unsigned number. With 0
  // the walks skip their loops and raise their "Too many" error at once.
  return hops > 0 ? static_cast<std::size_t>(hops) : 0;
}

// Raises ValueError with the given text when the key was seen before, else records it. The key has
// to be hashable, since the play walk's visited is a set.
void add_visited(PyObject* visited, PyObject* visit_key, const char* circular) {
  if (PySequence_Contains(visited, visit_key) == 1) py::raise(PyExc_ValueError, circular);
  // A failed membership test gives -1, not 1, so it passes the line above and has to be caught
  // here before the key is added.
  if (PyErr_Occurred()) py::rethrow();
  py::call_method(visited, "add", {visit_key});
}

// --- the fallback source selection ---

py::Ref select_source(Self& self) {
  py::Ref registry = py::attr(self.value.api.get(), "registry");
  py::Ref sources = py::call_method(registry.get(), "available");
  py::Ref entries = py::new_list();
  py::Ref walk = py::Ref::check(PyObject_GetIter(sources.get()));
  while (py::Ref info = py::Ref::steal(PyIter_Next(walk.get()))) {
    // The whole source object travels in the entry, so the chosen entry gives it back without a
    // second lookup in the registry.
    py::Ref entry = py::keywords({{"label", py::attr(info.get(), "name").get()}, {"source", info.get()}});
    py::append(entries.get(), entry.get());
  }
  // PyIter_Next returns null both at the end and on an error; without this test a failing iterator
  // would look like a short list.
  if (PyErr_Occurred()) py::rethrow();
  py::Ref chosen = py::call_method(self.value.gui.get(), "select_option", {entries.get(), key(self, kSourceHeading)});
  if (chosen.is(Py_None)) return py::none();
  py::Ref info = py::item(chosen.get(), key(self, kSource));
  py::call_method(self.value.settings.get(), "set_source", {info.get()});
  py::Ref current = py::attr(self.value.api.get(), "source_info");
  // The choice is already stored at this point. Picking the source the facade reports as its own
  // leads back to the settings; a different one is handed to the GUI to switch to.
  if (py::equal(py::attr(info.get(), "id").get(), py::attr(current.get(), "id").get())) {
    py::call_method(self.value.settings.get(), "open");
  } else {
    py::call_method(self.value.gui.get(), "use_source", {info.get()});
  }
  return py::none();
}

// --- the play walk ---

// The item the user finally chose on a page of further choices, or None when they cancelled.
py::Ref select_content_item(Self& self, py::Ref page, PyObject* visited) {
  PyObject* gui = self.value.gui.get();
  // One hop shows one page and follows one choice. With a limit of 3 the user sees at most three
  // pages: the third choice is still fetched, then the loop ends and the error below is raised.
  for (std::size_t hop = 0, hops = max_hops(self); hop < hops; ++hop) {
    py::Ref items = py::item(page.get(), key(self, kItems));
    py::Ref entries = py::new_list();
    py::Ref walk = py::Ref::check(PyObject_GetIter(items.get()));
    while (py::Ref item = py::Ref::steal(PyIter_Next(walk.get()))) {
      py::Ref entry = py::keywords({{"label", py::item(item.get(), key(self, kName)).get()}, {"item", item.get()}});
      py::append(entries.get(), entry.get());
    }
    // Tells a failed iteration from the end of the items, so that no partial list is offered.
    if (PyErr_Occurred()) py::rethrow();
    py::Ref title = py::item(page.get(), key(self, kTitle));
    py::Ref chosen = py::call_method(gui, "select_option", {entries.get(), title.get()});
    if (chosen.is(Py_None)) return py::none();

    py::Ref item = py::item(chosen.get(), key(self, kItem));
    py::Ref action = value_of(self, item.get(), kAction);
    // An item ends the walk when it has no action, when its action is "play" or when it is marked
    // as a video. Any other item leads to a further page.
    if (!py::truthy(action.get()) || py::equal(action.get(), key(self, kPlay)) ||
        py::truthy(value_of(self, item.get(), kIsVideo).get())) {
      return item;
    }
    py::Ref empty = py::new_dict();
    // Works on a dict of its own, because the source and perhaps a query are set below and the
    // page's item should not change with them.
    py::Ref params = py::dict_of(value_of(self, item.get(), kParams, empty.get()).get());
    // The item's own source wins, then the page's, then the empty text. The result replaces any
    // source already in the parameters.
    py::Ref source = true_or(value_of(self, item.get(), kSource), value_of(self, page.get(), kSource, key(self, kEmpty)));
    py::set_item(params.get(), key(self, kSource), source.get());
    // A search item without a query needs the user's text before it can be followed; an empty
    // answer counts as cancelling.
    if (py::equal(action.get(), key(self, kSearch)) && !py::truthy(value_of(self, params.get(), kQuery).get())) {
      py::Ref prompt = value_of(self, params.get(), kPrompt, key(self, kSearchPrompt));
      py::Ref answer = py::call_method(gui, "request_search", {prompt.get()});
      if (!py::truthy(answer.get())) return py::none();
      py::set_item(params.get(), key(self, kQuery), answer.get());
    }
    // A dict cannot be a member of a set, so its JSON text stands for it. Sorted keys give {"b":
    // 1, "a": 2} and {"a": 2, "b": 1} the same text, so the order of the parameters cannot hide a
    // repeated visit.
    py::Ref text = py::json::dumps_text(params.get(), {.ensure_ascii = false, .sort_keys = true});
    // Three parts, where the play walk records pairs, so the two kinds of key can share one set
    // without ever being equal.
    py::Ref visit = py::tuple({py::item(params.get(), key(self, kSource)).get(), action.get(), text.get()});
    // Checked before the request, so a page that closes a circle is not fetched again.
    add_visited(visited, visit.get(), "Circular content navigation");
    page = py::call_method(self.value.api.get(), "navigate", {action.get(), params.get()});
  }
  py::raise(PyExc_ValueError, "Too many linked navigation pages");
}

// Resolves the picked address and hands the stream to the GUI (or cancels when no quality is picked).
void start_stream(Self& self, PyObject* params, PyObject* backend, PyObject* address, PyObject* referer,
                  PyObject* source) {
  PyObject* gui = self.value.gui.get();
  py::Ref record =
      py::call_method(self.value.api.get(), "resolve_playback", {address, referer}, kw_source(source).get());
  py::Ref empty = py::new_list();
  py::Ref qualities = value_of(self, record.get(), kQualityOptions, empty.get());
  // A picked quality replaces the whole record, so the address, MIME type, metadata and backend
  // choice below all come from it. Each option therefore has to be a full playback record, with
  // its own "url".
  if (py::truthy(qualities.get())) {
    py::Ref quality = py::call_method(gui, "select_option", {qualities.get(), key(self, kQualityHeading)});
    if (quality.is(Py_None)) {
      py::call_method(gui, "cancel_playback");
      return;
    }
    record = quality;
  }
  // Asked only after the quality is settled, since the answer may depend on the record that will
  // really be played.
  py::Ref chosen_backend = py::call_method(gui, "playback_backend", {backend, record.get()});
  py::Ref url = py::call(state(self).playback_url.get(), {record.get()});
  // The title is the one of the original request, not of the record, and is None when the request
  // had none.
  py::call_method(gui, "start_playback", {url.get(), value_of(self, params, kTitle).get()},
                  py::keywords({{"mime_type", value_of(self, record.get(), kMimeType).get()},
                                {"metadata", record.get()},
                                {"backend", chosen_backend.get()}})
                      .get());
}

// The option list of a play request: its decoded "variants", or one option for its own address.
py::Ref request_options(Self& self, PyObject* params, PyObject* referer) {
  // An absent "variants" is read as the JSON text "[]", so it takes the same path as an explicit
  // empty list.
  py::Ref options = request::json_value(value_of(self, params, kVariants, key(self, kEmptyList)).get());
  // Only an empty list falls through to the single option. A decoded value that is not a list is
  // returned as it is.
  if (!PyList_CheckExact(options.get()) || PyList_GET_SIZE(options.get()) != 0) return options;
  py::Ref label = true_or(value_of(self, params, kTitle), py::Ref::borrow(key(self, kWatch)));
  // For a request with video_url "u", title "T" and referer "r" this gives url "u", label "T",
  // referer "r". Without a title the label is "Assistir".
  py::Ref option = py::keywords(
      {{"url", value_of(self, params, kVideoUrl).get()}, {"label", label.get()}, {"referer", referer}});
  return list_of({option.get()});
}

// Each round offers the options, asks the facade about the picked address, and either starts the
// stream or lets the user choose from a page of further links, which become the next round's
// options. The source and referer variables carry over from round to round and describe the
// current options.
py::Ref play(Self& self, PyObject* params) {
  PyObject* gui = self.value.gui.get();
  PyObject* api = self.value.api.get();
  py::Ref backend = value_of(self, params, kBackend, key(self, kAuto));
  // A refused backend ends the request before anything is fetched. Unlike the later exits on a
  // cancelled choice, this one does not call cancel_playback.
  if (!py::truthy(py::call_method(gui, "check_backend", {backend.get()}).get())) return py::none();
  py::Ref referer = value_of(self, params, kReferer, key(self, kEmpty));
  py::Ref source = value_of(self, params, kSource, key(self, kEmpty));
  py::Ref options = request_options(self, params, referer.get());
  // One set serves the whole walk, including the pages visited in select_content_item, so a circle
  // that spans several rounds is found too.
  py::Ref visited = py::Ref::check(PySet_New(nullptr));

  // The limit counts rounds here and pages separately in each select_content_item call, which
  // starts again from zero.
  for (std::size_t hop = 0, hops = max_hops(self); hop < hops; ++hop) {
    py::Ref prepared = py::call_method(api, "prepare_options", {options.get(), referer.get()}, kw_source(source.get()).get());
    py::Ref picked = py::call_method(gui, "select_option", {prepared.get()});
    if (picked.is(Py_None)) {
      py::call_method(gui, "cancel_playback");
      return py::none();
    }
    py::Ref address = py::item(picked.get(), key(self, kUrl));
    // A change of source never carries the referer over.
    py::Ref next_source = true_or(value_of(self, picked.get(), kSource), source);
    // Compares with the old source, so source may be replaced only after this line. If source "a"
    // is current and the pick names "b" without a referer, the referer becomes empty; a referer of
    // the pick's own is used in either case.
    py::Ref same = py::equal(next_source.get(), source.get()) ? referer : py::Ref::borrow(key(self, kEmpty));
    referer = true_or(value_of(self, picked.get(), kReferer), same);
    source = next_source;
    // The pair allows the same address under two sources; only the same address under the same
    // source counts as a circle.
    add_visited(visited.get(), py::tuple({source.get(), address.get()}).get(), "Circular content link");

    py::Ref page = py::call_method(api, "playback_choices", {address.get(), referer.get()}, kw_source(source.get()).get());
    // None means that the address leads to no further choices, so it is the one to resolve and
    // play.
    if (page.is(Py_None)) {
      start_stream(self, params, backend.get(), address.get(), referer.get(), source.get());
      return py::none();
    }
    py::Ref item = select_content_item(self, page, visited.get());
    if (item.is(Py_None)) {
      py::call_method(gui, "cancel_playback");
      return py::none();
    }
    // A link found on a page of choices is requested with that page's address as its referer.
    next_source = true_or(value_of(self, item.get(), kSource), source);
    // As above, the comparison must come before source is updated.
    same = py::equal(next_source.get(), source.get()) ? address : py::Ref::borrow(key(self, kEmpty));
    referer = true_or(value_of(self, item.get(), kReferer), same);
    source = next_source;

    py::Ref variants = value_of(self, item.get(), kVariants);
    if (py::truthy(variants.get())) {
      // These variants are used as they are, without the JSON decoding of a request's "variants".
      // The referer and source set just above apply to them in the next round.
      options = variants;
      continue;
    }
    py::Ref empty = py::new_dict();
    py::Ref item_params = value_of(self, item.get(), kParams, empty.get());
    // The first true value wins: the item's "url", then "video_url" in its parameters, then "url"
    // there. An item with only parameters {"video_url": "v", "url": "p"} gives "v".
    py::Ref url = true_or(value_of(self, item.get(), kUrl),
                          true_or(value_of(self, item_params.get(), kVideoUrl), value_of(self, item_params.get(), kUrl)));
    // Carries its own referer and source, so the pick in the next round can give both back. The
    // item must have a "name"; a missing one is an error, not an empty label.
    py::Ref option = py::keywords({{"url", url.get()},
                                   {"label", py::item(item.get(), key(self, kName)).get()},
                                   {"referer", referer.get()},
                                   {"source", source.get()}});
    options = list_of({option.get()});
  }
  // Reached only when the limit is used up without a stream or a cancelled choice.
  py::raise(PyExc_ValueError, "Too many linked content pages");
}

// --- the dispatch ---

// The root menu's three shortcut entries, new on every call.
py::Ref shortcuts() {
  py::Ref info = py::keywords({{"plot", py::text("Links e comunidades do Pelmora.").get()}});
  // The action texts must match the branches of dispatch: a name that is not tested there goes to
  // the facade's navigate instead.
  py::Ref entries[] = {
      py::keywords({{"name", py::text("Configurações").get()}, {"kind", py::text("settings").get()},
                    {"action", py::text("settings").get()}}),
      py::keywords({{"name", py::text("Verificar atualização").get()}, {"kind", py::text("update").get()},
                    {"action", py::text("check_update").get()}}),
      py::keywords({{"name", py::text("Informações").get()}, {"kind", py::text("information").get()},
                    {"action", py::text("community").get()}, {"info", info.get()}}),
  };
  return list_of({entries[0].get(), entries[1].get(), entries[2].get()});
}

// A new page like the facade's home page, with the shortcuts before its own items.
py::Ref home_page(Self& self, PyObject* page) {
  // The new dict and the new item list leave the facade's page untouched, so the shortcuts cannot
  // pile up in a page that is used again. Own items A and B give settings, update, information, A,
  // B.
  py::Ref result = py::dict_of(page);
  py::Ref items = shortcuts();
  py::Ref own = py::item(page, key(self, kItems));
  py::Ref walk = py::Ref::check(PyObject_GetIter(own.get()));
  while (py::Ref item = py::Ref::steal(PyIter_Next(walk.get()))) {
    py::append(items.get(), item.get());
  }
  // An error while reading the facade's items must not pass for their end.
  if (PyErr_Occurred()) py::rethrow();
  py::set_item(result.get(), key(self, kItems), items.get());
  return result;
}

bool action_is(PyObject* action, const char* name) { return py::text_equals(action, name); }

// Runs the action; gives the page to render, or an empty Ref when the action answered Kodi itself.
py::Ref dispatch(Self& self, PyObject* params, PyObject* action) {
  PyObject* api = self.value.api.get();
  PyObject* gui = self.value.gui.get();
  // A request without an action opens the root menu, and this is the only branch that adds the
  // shortcuts.
  if (!py::truthy(action)) {
    py::Ref page = py::call_method(api, "home", {value_of(self, params, kSource, key(self, kEmpty)).get()});
    return home_page(self, page.get());
  }
  if (action_is(action, "search")) {
    py::Ref query = value_of(self, params, kQuery);
    if (!py::truthy(query.get())) {
      py::Ref prompt = value_of(self, params, kPrompt, key(self, kSearchPrompt));
      query = py::call_method(gui, "request_search", {prompt.get()});
    }
    // Reached with the request's own query or the user's answer. An empty one means the user gave
    // up, so the listing is closed as failed and nothing is rendered.
    if (!py::truthy(query.get())) {
      py::call_method(gui, "finish", {Py_False});
      return {};
    }
    // The facade reads the query from the parameters, so a typed one has to be put there before
    // navigating.
    py::set_item(params, key(self, kQuery), query.get());
    return py::call_method(api, "navigate", {action, params});
  }
  if (action_is(action, "settings")) {
    py::call_method(self.value.settings.get(), "open");
  } else if (action_is(action, "check_update")) {
    py::call_method(gui, "request_update");
  } else if (action_is(action, "community")) {
    py::call_method(gui, "show_community");
  } else if (action_is(action, "select_source")) {
    select_source(self);
  } else if (action_is(action, "info")) {
    // The address is required here: a missing one raises, and execute shows that as an error.
    py::Ref url = py::item(params, key(self, kUrl));
    py::Ref details = py::call_method(api, "details_data", {url.get()},
                                      kw_source(value_of(self, params, kSource, key(self, kEmpty)).get()).get());
    py::call_method(gui, "show_info", {details.get()});
  } else if (action_is(action, "refresh")) {
    // The cache goes first, so that the refresh does not list the old data again.
    py::call_method(api, "clear_cache", {value_of(self, params, kSource, key(self, kEmpty)).get()});
    py::call_method(gui, "refresh");
  } else if (action_is(action, "install_backend")) {
    py::call_method(gui, "install_backend");
  } else if (action_is(action, "play")) {
    play(self, params);
  } else {
    // Any action not named above is taken as a page of the facade, so new kinds of page need no
    // branch here.
    return py::call_method(api, "navigate", {action, params});
  }
  return {};
}

// The failures a user can meet: network, data (JSON and Unicode included) and missing-field errors.
bool is_reported(Self& self, const py::Error& error) {
  // ValueError also covers the walks' own circular-link and too-many-pages errors. Others, such as
  // a TypeError or the OverflowError of max_hops, are not matched and pass out to the caller.
  return error.matches(state(self).request_exception.get()) || error.matches(PyExc_ValueError) ||
         error.matches(PyExc_KeyError) || error.matches(PyExc_UnicodeError);
}

const py::Signature init_signature("PelmoraPlugin", "api_service, gui_service, settings");
void init(Self& self, const py::Arguments& args) {
  self.value.api = py::Ref::borrow(args[0]);
  self.value.gui = py::Ref::borrow(args[1]);
  self.value.settings = py::Ref::borrow(args[2]);
}

const py::Signature execute_signature("execute", "query_string");
py::Ref execute(Self& self, const py::Arguments& args) {
  // Decoded outside the try block, so a failure to read the query string is passed to the caller
  // and not shown by the GUI.
  py::Ref params = request::parameters(args[0]);
  // Read before the try block because the error path needs it to tell a play request from the
  // others.
  py::Ref action = value_of(self, params.get(), kAction, key(self, kEmpty));
  try {
    // An empty Ref means that there is no page to show. Rendering is inside the try block, so its
    // failures are reported like those of the action.
    if (py::Ref page = dispatch(self, params.get(), action.get())) {
      py::call_method(self.value.gui.get(), "render_menu", {page.get()});
    }
  } catch (const py::Error& error) {
    if (!is_reported(self, error)) throw;
    try {
      // Tells the GUI whether the failed request was for playback or for something else.
      py::Ref playback = py::boolean(action_is(action.get(), "play"));
      py::call_method(self.value.gui.get(), "show_error", {error.exception()},
                      py::keywords({{"playback", playback.get()}}).get());
    } catch (const py::Error& failure) {
      // Links the display's failure to the error it was meant to show, as Python does for an
      // exception raised in an except block, so the first cause stays in the traceback.
      py::set_context(failure.exception(), error.exception());
      throw;
    }
  }
  return py::none();
}

const py::Signature play_signature("play", "params");
py::Ref play_method(Self& self, const py::Arguments& args) { return play(self, args[0]); }

const py::Signature select_item_signature("select_content_item", "page, visited");
py::Ref select_item_method(Self& self, const py::Arguments& args) {
  return select_content_item(self, py::Ref::borrow(args[0]), args[1]);
}

const py::Signature select_source_signature("select_source", "");
py::Ref select_source_method(Self& self, const py::Arguments&) { return select_source(self); }

// The empty last entry marks the end of the table for Python; methods have to be added before it.
PyMethodDef methods[] = {
    py::method<Plugin, select_item_signature, select_item_method>("select_content_item"),
    py::method<Plugin, play_signature, play_method>("play"),
    py::method<Plugin, select_source_signature, select_source_method>("select_source"),
    py::method<Plugin, execute_signature, execute>("execute"),
    {},
};

PyGetSetDef fields[] = {
    py::member_property<Plugin, &Plugin::api>("api"),
    py::member_property<Plugin, &Plugin::gui>("gui"),
    py::member_property<Plugin, &Plugin::settings>("settings"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  // Besides the lookup names these are the default texts and headings the user sees. Their order
  // is that of Key.
  state.keys = py::interned_texts({
      "action", "source", "query", "prompt", "url", "backend", "referer", "variants", "video_url", "title",
      "items", "name", "item", "label", "params", "is_video", "quality_options", "mime_type", "", "auto", "[]",
      "Pesquisar no Pelmora", "Assistir", "Escolha a qualidade", "Fonte de fallback", "play", "search",
  });
  // A failure of one of these imports stops the loading of this module, so no instance can exist
  // with the references unset.
  state.playback_url = py::import_from("playback", "playback_url");
  state.max_hops = py::import_from("config", "MAX_CONTENT_HOPS");
  state.request_exception = py::import_from("resources.lib.sources.shared.http", "RequestException");
  state.plugin_type =
      module.add_type("PelmoraPlugin", py::TypeSpec<Plugin>("resources.lib.plugin.PelmoraPlugin")
                                           .slot(Py_tp_init, py::initializer<Plugin, init_signature, init>())
                                           .methods(methods)
                                           .properties(fields));
}

}  // namespace

PyModuleDef* definition() {
  // Built on the first call and kept for the life of the process, so every caller gets the same
  // definition.
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.plugin");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::plugin
