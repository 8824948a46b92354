// SiteNavigation: the directory pages of the primary source, made from the catalogue repository's records
// and completed by the page presenter: the home page, browse windows of a listing, the live channel pages,
// title page directories and related titles; and search_key, the matching key of channel names and search
// texts. The repository and the presenter are called through the Python protocol; the rules that need no
// Python (keys, identifiers, window arithmetic, the order of groups, labels) live in the site engine.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/catalog/rules.h"
#include "engine/site/navigation.h"
#include "modules/definitions.h"
#include "modules/resources/lib/sources/providers/primary/catalog.h"
#include "modules/resources/lib/sources/providers/primary/policy.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/call.h"
#include "py/fields.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::navigation {

namespace {

namespace site = engine::site;
namespace text_rules = shared::text;

// The order is tied to the text list that fills state.keys in body: each enumerator is the
// position of its text there, so kName is 0 and stands for "name", kUrl is 2 and stands for "url".
// Insert, remove or move an entry in both places at once, or every later key silently reads and
// writes a different dict entry or attribute.
enum Key : Py_ssize_t {
  kName, kAction, kUrl, kKind, kInfo, kPlot, kId, kReferer, kOffset, kTitle, kItems, kCategories, kNextUrl, kPage,
  kGroups, kScope, kParams, kGroup, kCatalogUrls, kArt, kItemCount, kMediatype, kSeason, kTvShowTitle, kGenre,
  kPlayers, kIsLive, kIsVideo, kRelated, kContent, kPolicy, kPageSize, kRepository, kPages, kBaseUrl,
};

// Filled once by body when the module is created and only read afterwards. keys holds the interned
// texts that Key indexes; the other members are the imported defaults and the class itself. A Ref
// added here belongs in refs() too.
struct State {
  py::Ref keys, vod_home, tv_home, catalog, navigation_type;
  auto refs() { return std::tie(keys, vod_home, tv_home, catalog, navigation_type); }
};

// Carries no C++ data. What an instance works with (repository, pages, policy, base_url,
// PAGE_SIZE) is looked up by name through py::field at each use, so nothing here caches those
// values between calls.
struct Navigation {};
using Self = py::Instance<Navigation>;

// The state is reached through the module the instance belongs to, not through a C++ global.
const State& state_of(Self& self) { return py::state_of<State>(self.module); }
using py::key;

// Counterpart of utf8_keeping_surrogates: titles and addresses that went to the site engine as
// UTF-8 come back as str without failing on a lone surrogate.
py::Ref text(std::string_view value) { return py::text_keeping_surrogates(value); }
// A negative size means that Python has already set an exception, which is passed on here; callers
// can therefore cast the result to an unsigned type.
Py_ssize_t length(PyObject* sequence) {
  Py_ssize_t size = PyObject_Length(sequence);
  if (size < 0) py::rethrow();
  return size;
}
// Works on any sequence and returns an owned reference, unlike PyList_GET_ITEM, which is used
// below only on lists made in this code and lends its element.
py::Ref element(PyObject* sequence, Py_ssize_t index) { return py::Ref::check(PySequence_GetItem(sequence, index)); }
// The result is a new list even when the argument is one already, so callers may insert into it or
// hand it out without changing the original.
py::Ref list_of(PyObject* iterable) { return py::Ref::check(PySequence_List(iterable)); }

// The texts of the parts joined, as an f-string would write them: each part as str() gives it.
py::Ref joined(std::initializer_list<PyObject*> parts) {
  // Numbers are accepted as well as texts: "Próxima página • " and the integer 3 give "Próxima
  // página • 3".
  py::Ref result = py::text("");
  for (PyObject* part : parts) {
    py::Ref piece = py::Ref::check(PyObject_Str(part));
    result = py::Ref::check(PyUnicode_Concat(result.get(), piece.get()));
  }
  return result;
}

// The dict of an entry, its keys set in the order of the pairs.
py::Ref entry(const State& state, std::initializer_list<std::pair<Key, PyObject*>> pairs) {
  py::Ref dict = py::new_dict();
  for (const auto& [name, value] : pairs) py::set_item(dict.get(), key(state, name), value);
  return dict;
}

// pages.build(title, items, [content,] referer=referer)
py::Ref build(Self& self, PyObject* title, PyObject* items, PyObject* referer, PyObject* content = nullptr) {
  // Without content the argument is left out of the call altogether rather than sent as None, so
  // the presenter's own default applies.
  py::Ref pages = py::field<State>(self, kPages);
  py::Ref keywords = py::keywords({{"referer", referer}});
  if (content) return py::call_method(pages.get(), "build", {title, items, content}, keywords.get());
  return py::call_method(pages.get(), "build", {title, items}, keywords.get());
}

// --- the class ---

const py::Signature init_signature("SiteNavigation", "repository, pages, policy=");
// A policy that is absent or None is replaced by the module's CATALOG; another value is kept even
// when it is false in Python.
void init(Self& self, const py::Arguments& args) {
  PyObject* policy = args.given(2) && args[2] != Py_None ? args[2] : state_of(self).catalog.get();
  policy::set_service_fields(self.object(), args[0], args[1], policy);
}

// Three fixed entries come first, then the repository's categories in their own order, each with
// an id. An empty category result raises ValueError instead of giving a page with only the fixed
// entries. The page's referer is browse.html resolved against the instance's base_url, not against
// the module default.
const py::Signature home_signature("home", "");
py::Ref home(Self& self, const py::Arguments&) {
  const State& state = state_of(self);
  py::Ref base_url = py::field<State>(self, kBaseUrl);
  py::Ref url = policy::site_url(py::text("browse.html").get(), base_url.get());
  py::Ref repository = py::field<State>(self, kRepository);
  py::Ref categories = py::call_method(repository.get(), "categories");
  if (!py::truthy(categories.get())) py::raise(PyExc_ValueError, "Site categories were not found");

  // Keys are set one after another because their order in the dict is kept: name, action, url,
  // kind, info. A null address leaves url out entirely, which the search entry uses as it leads to
  // no page.
  auto fixed = [&](const char* name, const char* action, PyObject* address, const char* kind, const char* plot) {
    py::Ref info = entry(state, {{kPlot, text(plot).get()}});
    py::Ref made = entry(state, {{kName, text(name).get()}, {kAction, text(action).get()}});
    if (address) py::set_item(made.get(), key(state, kUrl), address);
    py::set_item(made.get(), key(state, kKind), text(kind).get());
    py::set_item(made.get(), key(state, kInfo), info.get());
    return made;
  };
  py::Ref items = py::new_list();
  py::append(items.get(), fixed("Pesquisar", "search", nullptr, "search",
                            "Encontre filmes, séries, animes, novelas e canais de TV.").get());
  py::append(items.get(), fixed("Destaques", "browse", base_url.get(), "featured",
                            "Explore os destaques e as novidades da página inicial.").get());
  py::append(items.get(), fixed("Canais de TV ao vivo", "tv", state.tv_home.get(), "tv",
                            "Canais ao vivo, com pesquisa por nome.").get());
  // The fixed entries take their kind as id, giving "search", "featured" and "tv". The bound 3
  // must follow the number of entries appended above; the categories are not in the list yet and
  // get their ids from their names below.
  for (Py_ssize_t i = 0; i < 3; ++i) {
    PyObject* made = PyList_GET_ITEM(items.get(), i);
    py::set_item(made, key(state, kId), py::item(made, key(state, kKind)).get());
  }
  // The category dicts are not copied: id is written into the very objects the repository
  // returned, and those objects go into the page.
  py::Ref iterator = py::Ref::check(PyObject_GetIter(categories.get()));
  while (py::Ref category = py::Ref::steal(PyIter_Next(iterator.get()))) {
    py::Ref name = py::item(category.get(), key(state, kName));
    std::string identifier = site::category_identifier(text_rules::normalized(text_rules::key_form(name.get())));
    py::set_item(category.get(), key(state, kId), text(identifier).get());
    py::append(items.get(), category.get());
  }
  // PyIter_Next returns null both at the end and on an exception, so the loop alone cannot tell a
  // complete list from a broken one. The other iterator loops in this code end with the same
  // check.
  if (PyErr_Occurred()) py::rethrow();
  return build(self, text("Pelmora").get(), items.get(), url.get());
}

// Whether every category names a language (all of none do); stops at the first that does not.
bool only_language_categories(const State& state, PyObject* categories) {
  py::Ref iterator = py::Ref::check(PyObject_GetIter(categories));
  while (py::Ref category = py::Ref::steal(PyIter_Next(iterator.get()))) {
    py::Ref name = py::item(category.get(), key(state, kName));
    // An empty label is how the rule says that the name is not a language; one such category is
    // enough to settle the answer.
    if (text_rules::language_label(text_rules::key_form(name.get())).empty()) return false;
  }
  if (PyErr_Occurred()) py::rethrow();
  return true;
}

// Shows one window of a listing. Two cases leave early: the live home address is answered by
// channels, and a listing that amounts to a single title is answered by details. Otherwise the
// page is made of the categories (when the window asks for them), the items of the window and at
// most one "next" entry. The resolved address, not the argument, is used for reading, for links
// and as the page's referer.
const py::Signature browse_signature("browse", "url, offset=, referer=");
py::Ref browse(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  py::Ref url = policy::site_url(args[0]);
  if (site::is_live_home(policy::site_rules(), py::utf8_keeping_surrogates(url.get()))) {
    // Called through the Python object rather than as the C++ function, so an override in a
    // subclass is respected. offset and referer play no part in this case.
    return py::call_method(self.object(), "channels");
  }
  PyObject* referer = args.given(2) ? args[2] : state.vod_home.get();
  py::Ref repository = py::field<State>(self, kRepository);
  py::Ref page = py::call_method(repository.get(), "listing", {url.get(), referer});
  py::Ref zero = py::integer(0);
  // An absent offset counts as 0. The conversion comes after the listing has been read, so an
  // offset that cannot be converted fails only then.
  std::uint64_t offset = py::to_count(args.given(1) ? args[1] : zero.get());

  py::Ref items = py::item(page.get(), key(state, kItems));
  py::Ref categories = py::item(page.get(), key(state, kCategories));
  py::Ref next_url = py::item(page.get(), key(state, kNextUrl));
  const Py_ssize_t count = length(items.get());
  // A listing with one title and nothing else to choose is skipped in favour of the title's own
  // page. That needs the first window, no further site page, exactly one item whose action is
  // "details", and no category other than languages. With a second item, or one category that is
  // not a language, the listing is shown as usual.
  if (offset == 0 && !py::truthy(next_url.get()) && count == 1) {
    py::Ref single = element(items.get(), 0);
    if (py::text_equals(py::item(single.get(), key(state, kAction)).get(), "details") &&
        only_language_categories(state, categories.get())) {
      py::Ref none = py::new_list();
      // Linked pages the item already knows are passed on, or an empty list if it has none, and
      // the listing becomes the referer of the title page.
      py::Ref catalog_urls = py::get(single.get(), key(state, kCatalogUrls), none.get());
      py::Ref keywords = py::keywords({{"referer", url.get()}, {"catalog_urls", catalog_urls.get()}});
      return py::call_method(self.object(), "details", {py::item(single.get(), key(state, kUrl)).get()},
                             keywords.get());
    }
  }

  // Read through the instance, so a value set on a subclass takes the place of the one body puts
  // on this class.
  py::Ref page_size = py::field<State>(self, kPageSize);
  // The engine decides everything about paging at once: which items to slice, whether the
  // categories lead the page, and whether "next" means the rest of this listing or the site's next
  // page. The cast is sound because length never returns a negative number.
  site::BrowseWindow window =
      site::browse_window(offset, py::to_count(page_size.get()), static_cast<std::size_t>(count), py::truthy(next_url.get()));
  py::Ref selected = window.categories ? list_of(categories.get()) : py::new_list();
  py::Ref shown = py::Ref::check(PySequence_GetSlice(items.get(), static_cast<Py_ssize_t>(window.begin),
                                                     static_cast<Py_ssize_t>(window.end)));
  py::Ref shown_list = list_of(shown.get());
  // Slice bounds beyond the end are clamped to the list's length, so this replaces nothing and
  // appends the shown items after the categories.
  if (PyList_SetSlice(selected.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, shown_list.get()) < 0) py::rethrow();
  if (window.next == site::BrowseWindow::Next::kWindow) {
    // Items of this listing remain: the entry keeps the same address and carries the offset where
    // the next window begins.
    py::Ref next_offset = py::Ref::check(PyLong_FromUnsignedLongLong(window.next_offset));
    py::append(selected.get(), entry(state, {{kName, text("Próxima página").get()}, {kAction, text("browse").get()},
                                         {kUrl, url.get()}, {kOffset, next_offset.get()}, {kKind, text("next").get()}})
                               .get());
  } else if (window.next == site::BrowseWindow::Next::kSitePage) {
    // This listing is used up but the site has another page: the entry leads to next_url without
    // an offset, so browsing starts there at 0. The label shows the page it leads to; a record
    // with page 2 gives "Próxima página • 3".
    py::Ref one = py::integer(1);
    py::Ref number = py::Ref::check(PyNumber_Add(py::item(page.get(), key(state, kPage)).get(), one.get()));
    py::Ref name = joined({text("Próxima página • ").get(), number.get()});
    py::append(selected.get(), entry(state, {{kName, name.get()}, {kAction, text("browse").get()},
                                         {kUrl, next_url.get()}, {kKind, text("next").get()}})
                               .get());
  }
  return build(self, py::item(page.get(), key(state, kTitle)).get(), selected.get(), url.get());
}

// One channel record is shown in one of four ways: filtered by query, else limited to group, else
// as one folder per group, else, when the record has no groups, as the plain channel list. A query
// takes precedence over a group in choosing the channels. The last two ways also get the channel
// search entry at the top.
const py::Signature channels_signature("channels", "query=, group=");
py::Ref channels(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  py::Ref empty = text("");
  PyObject* query = args.given(0) ? args[0] : empty.get();
  PyObject* group = args.given(1) ? args[1] : empty.get();
  py::Ref repository = py::field<State>(self, kRepository);
  py::Ref page = py::call_method(repository.get(), "channels");
  py::Ref no_groups = py::new_dict();
  // A record without groups is accepted and treated as having none.
  py::Ref groups = py::get(page.get(), key(state, kGroups), no_groups.get());
  // Copied because the search entry may be inserted below, which must not reach the list inside
  // the repository's record.
  py::Ref items = list_of(py::item(page.get(), key(state, kItems)).get());

  if (py::truthy(query)) {
    // Query and channel name go through the same key rule, and the query's key may stand anywhere
    // in the name's key. If the query's key comes out empty it is found in every name, so all
    // channels are kept.
    std::string wanted = policy::search_key(query);
    py::Ref kept = py::new_list();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* channel = PyList_GET_ITEM(items.get(), i);
      if (policy::search_key(py::item(channel, key(state, kName)).get()).find(wanted) != std::string::npos) {
        py::append(kept.get(), channel);
      }
    }
    items = kept;
  } else if (py::truthy(group)) {
    // An unknown group is an error, while a known group whose addresses match no channel gives an
    // empty list.
    if (!py::contains(groups.get(), group)) py::raise(PyExc_ValueError, "Channel category not found");
    // Groups list channel addresses, not channels, so the channels are indexed by url first.
    // Should two channels share an address, the later one replaces the earlier one.
    py::Ref by_url = py::new_dict();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* channel = PyList_GET_ITEM(items.get(), i);
      py::set_item(by_url.get(), py::item(channel, key(state, kUrl)).get(), channel);
    }
    // The group's own order of addresses decides the order shown, not the order of the channel
    // list. An address without a channel is passed over.
    py::Ref addresses = py::item(groups.get(), group);
    py::Ref kept = py::new_list();
    py::Ref iterator = py::Ref::check(PyObject_GetIter(addresses.get()));
    while (py::Ref address = py::Ref::steal(PyIter_Next(iterator.get()))) {
      PyObject* channel = PyDict_GetItemWithError(by_url.get(), address.get());
      if (channel) py::append(kept.get(), channel);
      // The lookup returns a borrowed reference, and null both for a missing key and for a failure
      // such as an address that cannot be hashed; only this check separates the two.
      if (PyErr_Occurred()) py::rethrow();
    }
    if (PyErr_Occurred()) py::rethrow();
    items = kept;
  } else if (py::truthy(groups.get())) {
    // Each folder carries its group name under params, so that it can be handed back as the group
    // argument. Folders follow the order of the groups dict.
    py::Ref folders = py::new_list();
    py::Ref iterator = py::Ref::check(PyObject_GetIter(groups.get()));
    while (py::Ref name = py::Ref::steal(PyIter_Next(iterator.get()))) {
      py::Ref params = entry(state, {{kGroup, name.get()}});
      py::append(folders.get(), entry(state, {{kName, name.get()}, {kAction, text("tv").get()},
                                          {kKind, text("category").get()}, {kParams, params.get()}})
                                .get());
    }
    if (PyErr_Occurred()) py::rethrow();
    items = folders;
  }
  if (!py::truthy(query) && !py::truthy(group)) {
    py::Ref info = entry(state, {{kPlot, text("Digite o nome do canal que deseja assistir.").get()}});
    py::Ref search = entry(state, {{kName, text("Pesquisar canal").get()}, {kAction, text("search").get()},
                                   {kScope, text("tv").get()}, {kKind, text("search").get()}, {kInfo, info.get()}});
    // Inserted at the front once the list is final, so the search entry comes before folders and
    // plain channels alike.
    if (PyList_Insert(items.get(), 0, search.get()) < 0) py::rethrow();
  }
  py::Ref title = py::truthy(group) ? py::Ref::borrow(group) : text("Canais de TV ao vivo");
  return build(self, title.get(), items.get(), state.tv_home.get());
}

// --- title page directories ---

struct Directory {
  py::Ref data;     // the title page's details record
  py::Ref items;    // the merged content items of every page read
  py::Ref sources;  // the pages read, in site-link form
};

// Steps 1 to 5: the linked pages validated before anything is read, each distinct page read once.
Directory read_directory(Self& self, const State& state, PyObject* url, PyObject* referer, PyObject* catalog_urls) {
  // The limit comes from the instance's policy, so a policy given to the constructor governs it.
  py::Ref policy = py::field<State>(self, kPolicy);
  py::Ref limit = py::attr(policy.get(), "max_linked_catalogs");
  // The elements are counted as they are taken, so that a subclass whose length says less cannot pass more.
  py::Ref linked;
  // Anything but a list or tuple, such as a str or None, leaves linked empty and ends in the same
  // ValueError as too many pages. Counting the copy rather than the argument also means that the
  // number checked is the number used below.
  if (PyList_Check(catalog_urls) || PyTuple_Check(catalog_urls)) {
    linked = list_of(catalog_urls);
    py::Ref size = py::integer(PyList_GET_SIZE(linked.get()));
    if (!py::compare(size.get(), limit.get(), Py_LE)) linked = py::Ref();
  }
  if (!linked) py::raise(PyExc_ValueError, "Invalid content catalog");

  // The title page goes first, which makes it the first source and the one whose record describes
  // the title. Every address is resolved before the first read, so one that site_url rejects stops
  // the call with no page fetched.
  std::vector<py::Ref> addresses{policy::site_url(url)};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(linked.get()); ++i) {
    addresses.push_back(policy::site_url(PyList_GET_ITEM(linked.get(), i)));
  }
  std::vector<std::string> texts;
  for (const py::Ref& address : addresses) texts.push_back(py::utf8_keeping_surrogates(address.get()));
  Directory directory;
  directory.sources = py::new_list();
  // Comparison is on the resolved form. A title page A with linked pages B, A gives the texts A,
  // B, A, the positions 0 and 1, and so the sources A, B.
  for (std::size_t position : site::first_appearances(texts)) py::append(directory.sources.get(), addresses[position].get());

  py::Ref repository = py::field<State>(self, kRepository);
  py::Ref running = py::new_list();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(directory.sources.get()); ++i) {
    PyObject* source = PyList_GET_ITEM(directory.sources.get(), i);
    py::Ref record = py::call_method(repository.get(), "details_data", {source, referer});
    // Title, art, info and players come from the title page alone; the linked pages contribute
    // only their items.
    if (i == 0) directory.data = record;
    py::Ref iterator = py::Ref::check(PyObject_GetIter(py::item(record.get(), key(state, kItems)).get()));
    while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
      // Set before merging, while it is still known which page the item came from. It is written
      // into the item dict itself and names the page, not the referer used to fetch it.
      py::set_item(item.get(), key(state, kReferer), source);
      py::append(running.get(), item.get());
    }
    if (PyErr_Occurred()) py::rethrow();
  }
  // Merging belongs to the repository's parser and sees the items of all pages in one list, in
  // page order. The result is copied into a list because later code uses the unchecked list macros
  // on it.
  py::Ref parser = py::attr(repository.get(), "parser");
  directory.items = list_of(py::call_method(parser.get(), "merge_content_items", {running.get()}).get());
  return directory;
}

// True for an empty list, so a caller to whom that matters has to test for entries first.
bool all_mediatype(const State& state, PyObject* entries, const char* mediatype) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
    py::Ref info = py::item(PyList_GET_ITEM(entries, i), key(state, kInfo));
    if (!py::text_equals(py::get(info.get(), key(state, kMediatype)).get(), mediatype)) return false;
  }
  return true;
}

// Step 7.3: the items of the chosen group (all of them for none or "__all__"), shown directly.
py::Ref shown_items(const State& state, const Directory& directory, PyObject* group, py::Ref& content) {
  // Both an empty group and "__all__" take every item, but only "__all__" puts the group in front
  // of the names, since there items of several groups stand side by side.
  const bool all = py::text_equals(group, "__all__");
  py::Ref entries = py::new_list();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(directory.items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(directory.items.get(), i);
    if (!py::truthy(group) || all || py::equal(py::item(item, key(state, kGroup)).get(), group)) py::append(entries.get(), item);
  }
  // content is changed only when there are entries and all of them are episodes; otherwise the
  // caller's value stands.
  if (PyList_GET_SIZE(entries.get()) > 0 && all_mediatype(state, entries.get(), "episode")) content = text("episodes");
  py::Ref record_info = py::item(directory.data.get(), key(state, kInfo));
  py::Ref genre = py::get(record_info.get(), key(state, kGenre));
  py::Ref content_group = text("Conteúdo");
  py::Ref separator = text(" • ");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(entries.get(), i);
    if (all) {
      py::Ref item_group = py::item(item, key(state, kGroup));
      // An item "Episódio 2" of the group "1ª Temporada" becomes "1ª Temporada • Episódio 2";
      // items of the general group "Conteúdo" keep their plain name.
      if (!py::equal(item_group.get(), content_group.get())) {
        py::Ref name = py::item(item, key(state, kName));
        py::set_item(item, key(state, kName), joined({item_group.get(), separator.get(), name.get()}).get());
      }
    }
    // The title's plot and genre fill gaps only. The test is for the key, so a plot that is
    // present but empty is not replaced, and a genre is added only when the title has one.
    py::Ref info = py::item(item, key(state, kInfo));
    if (!py::contains(info.get(), key(state, kPlot))) {
      py::set_item(info.get(), key(state, kPlot), py::item(record_info.get(), key(state, kPlot)).get());
    }
    if (py::truthy(genre.get()) && !py::contains(info.get(), key(state, kGenre))) {
      py::set_item(info.get(), key(state, kGenre), genre.get());
    }
  }
  return entries;
}

// For 12 items the text is "12 itens disponíveis."
py::Ref count_plot(Py_ssize_t count) { return text(std::to_string(count) + " itens disponíveis."); }

// Step 7.4: a folder per group (with the number of items in it), then the folder of all items.
py::Ref group_folders(const State& state, const Directory& directory, PyObject* url, const std::vector<py::Ref>& groups,
                      const std::vector<Py_ssize_t>& counts, py::Ref& content) {
  py::Ref art = py::item(directory.data.get(), key(state, kArt));
  py::Ref title = py::item(directory.data.get(), key(state, kTitle));
  py::Ref entries = py::new_list();
  // Holds until a group without a season is met. details calls this only with two or more groups,
  // so the value is not decided by an empty list.
  bool seasons = true;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const py::Ref& name = groups[g];
    const Py_ssize_t count = counts[g];
    // The season is read from the group's name. The tests on it ask whether a season was found,
    // not whether its number is other than zero.
    auto season = engine::catalog::title_info(catalog::catalog_rules(), text_rules::display_form(name.get())).season;
    py::Ref info = entry(state, {{kTitle, name.get()}, {kPlot, count_plot(count).get()}});
    if (season) {
      py::set_item(info.get(), key(state, kMediatype), text("season").get());
      py::set_item(info.get(), key(state, kSeason), py::integer(*season).get());
      py::set_item(info.get(), key(state, kTvShowTitle), title.get());
    } else {
      py::set_item(info.get(), key(state, kMediatype), text("video").get());
      seasons = false;
    }
    // Each folder gets its own copy of the art dict and of the source list, so a later change to
    // one entry does not show in its neighbours.
    py::append(entries.get(), entry(state, {{kName, name.get()}, {kAction, text("collection").get()}, {kUrl, url},
                                        {kGroup, name.get()}, {kCatalogUrls, list_of(directory.sources.get()).get()},
                                        {kArt, py::dict_of(art.get()).get()},
                                        {kKind, text(season ? "season" : "collection").get()},
                                        {kItemCount, py::integer(count).get()}, {kInfo, info.get()}})
                              .get());
  }
  // One group that is not a season is enough to leave the caller's content as it is.
  if (seasons) content = text("seasons");
  // The total covers the items of all groups: with groups of 10 and 2 items the last folder shows
  // 12. Its info is a copy of the title's own info, not a count text.
  py::Ref all_count = py::integer(PyList_GET_SIZE(directory.items.get()));
  py::Ref info = py::dict_of(py::item(directory.data.get(), key(state, kInfo)).get());
  py::append(entries.get(), entry(state, {{kName, text("Ver tudo").get()}, {kAction, text("collection").get()}, {kUrl, url},
                                      {kGroup, text("__all__").get()}, {kCatalogUrls, list_of(directory.sources.get()).get()},
                                      {kArt, py::dict_of(art.get()).get()}, {kKind, text("collection").get()},
                                      {kItemCount, all_count.get()}, {kInfo, info.get()}})
                            .get());
  return entries;
}

// Reads the title page with its linked pages, then builds the entries in a fixed order: play
// entries first, then the items or group folders, and a related folder only when there are no
// items. Without a group, several groups become folders and a single one is opened directly; with
// a group, its items are shown.
const py::Signature details_signature("details", "url, group=, referer=, catalog_urls=");
py::Ref details(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  PyObject* url = args[0];
  py::Ref empty = text("");
  PyObject* group = args.given(1) ? args[1] : empty.get();
  PyObject* referer = args.given(2) ? args[2] : state.vod_home.get();
  // An empty tuple passes the list-or-tuple test in read_directory, so a call without linked pages
  // reads the title page alone.
  py::Ref no_catalogs = py::Ref::check(PyTuple_New(0));
  Directory directory = read_directory(self, state, url, referer, args.given(3) ? args[3] : no_catalogs.get());
  PyObject* data = directory.data.get();

  py::Ref entries = py::new_list();
  py::Ref content = text("videos");
  const bool has_items = PyList_GET_SIZE(directory.items.get()) > 0;
  if (has_items) {
    // With content items the title is reduced to the collection's name and written back into both
    // the record and its info. This has to come before the entries are built, because the folders,
    // the play entries and the page title all read it from there.
    py::Ref title = text(engine::catalog::collection_title(
        catalog::catalog_rules(), py::utf8_keeping_surrogates(py::item(data, key(state, kTitle)).get())));
    py::set_item(data, key(state, kTitle), title.get());
    py::set_item(py::item(data, key(state, kInfo)).get(), key(state, kTitle), title.get());

    // values and names run in parallel, one element per item: the Python objects are reused in
    // entries, the UTF-8 texts serve for comparing.
    std::vector<py::Ref> values;
    std::vector<std::string> names;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(directory.items.get()); ++i) {
      values.push_back(py::item(PyList_GET_ITEM(directory.items.get(), i), key(state, kGroup)));
      names.push_back(py::utf8_keeping_surrogates(values.back().get()));
    }
    // The groups in order of first appearance, each with its number of items (one pass over the items).
    std::unordered_map<std::string_view, Py_ssize_t> per_name;
    // The map's keys are views into the strings of names, so names must not grow or change while
    // the map is in use.
    for (const std::string& name : names) ++per_name[name];
    std::vector<py::Ref> groups;
    std::vector<Py_ssize_t> counts;
    // For the groups A, B, A the positions are 0 and 1, giving the groups A, B with the counts 2,
    // 1.
    for (std::size_t position : site::first_appearances(names)) {
      groups.push_back(values[position]);
      counts.push_back(per_name[names[position]]);
    }
    // A single group needs no folder level, so its items are shown at once even though no group
    // was asked for.
    if (py::truthy(group) || groups.size() == 1) {
      entries = shown_items(state, directory, group, content);
    } else {
      entries = group_folders(state, directory, url, groups, counts, content);
    }
  }

  py::Ref players = list_of(py::item(data, key(state, kPlayers)).get());
  py::Ref is_live = py::item(data, key(state, kIsLive));
  py::Ref art = py::item(data, key(state, kArt));
  py::Ref info = py::item(data, key(state, kInfo));
  py::Ref title = py::item(data, key(state, kTitle));
  // Inserting at index n keeps the players in their own order ahead of everything else: players p,
  // q and an entry x give p, q, x.
  for (Py_ssize_t n = 0; n < PyList_GET_SIZE(players.get()); ++n) {
    py::Ref label = text(site::play_label(static_cast<std::size_t>(n), py::truthy(is_live.get())));
    // The title page is the referer for playing, and each play entry has its own copies of art and
    // info.
    py::Ref play = entry(state, {{kName, label.get()}, {kAction, text("play").get()},
                                 {kUrl, PyList_GET_ITEM(players.get(), n)}, {kReferer, url}, {kIsVideo, Py_True},
                                 {kIsLive, is_live.get()}, {kKind, text("play").get()},
                                 {kArt, py::dict_of(art.get()).get()}, {kInfo, py::dict_of(info.get()).get()},
                                 {kTitle, title.get()}});
    if (PyList_Insert(entries.get(), n, play.get()) < 0) py::rethrow();
  }
  if (!has_items && py::truthy(py::get(data, key(state, kRelated)).get())) {
    py::Ref plot = entry(state, {{kPlot, text("Títulos relacionados disponíveis.").get()}});
    py::append(entries.get(), entry(state, {{kName, text("Você também pode gostar").get()}, {kAction, text("related").get()},
                                        {kUrl, url}, {kKind, text("collection").get()},
                                        {kArt, py::dict_of(art.get()).get()}, {kInfo, plot.get()}})
                              .get());
  }
  // Reached when there is nothing to play, no related folder and no item to show, for example when
  // the group asked for matches no item and the title has no players.
  if (PyList_GET_SIZE(entries.get()) == 0) py::raise(PyExc_ValueError, "Content links were not found on this page");

  // A chosen group is added to the heading, as in "Title • 2ª Temporada"; the internal mark
  // "__all__" is not shown.
  py::Ref page_title = title;
  if (py::truthy(group) && !py::text_equals(group, "__all__")) {
    page_title = joined({title.get(), text(" • ").get(), group});
  }
  return build(self, page_title.get(), entries.get(), url, content.get());
}

// Reads the title page with its own address as referer and passes its related records to the
// presenter unchanged. Unlike details, it does not raise an error of its own when there are none.
const py::Signature related_signature("related", "url");
py::Ref related(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  py::Ref url = policy::site_url(args[0]);
  py::Ref repository = py::field<State>(self, kRepository);
  py::Ref data = py::call_method(repository.get(), "details_data", {url.get(), url.get()});
  py::Ref items = py::item(data.get(), key(state, kRelated));
  return build(self, text("Você também pode gostar").get(), items.get(), url.get());
}

// The empty entry ends the table, as CPython requires; new methods go before it.
PyMethodDef methods[] = {
    py::method<Navigation, home_signature, home>("home"),
    py::method<Navigation, browse_signature, browse>("browse"),
    py::method<Navigation, channels_signature, channels>("channels"),
    py::method<Navigation, details_signature, details>("details"),
    py::method<Navigation, related_signature, related>("related"),
    {},
};

// Gives Python callers the same key that channels uses for matching.
const py::Signature search_key_signature("search_key", "value");
py::Ref search_key_function(PyObject*, const py::Arguments& args) { return text(policy::search_key(args[0])); }

PyMethodDef functions[] = {
    py::function<search_key_signature, search_key_function>("search_key"),
    {},
};

// Order matters: the keys and imported defaults must be in the state before the class is created
// and PAGE_SIZE is taken from CATALOG.
void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  // Must list the texts in exactly the order of Key.
  state.keys = py::interned_texts({"name", "action", "url", "kind", "info", "plot", "id", "referer", "offset", "title",
                                   "items", "categories", "next_url", "page", "groups", "scope", "params", "group",
                                   "catalog_urls", "art", "item_count", "mediatype", "season", "tvshowtitle", "genre",
                                   "players", "is_live", "is_video", "related", "content", "policy", "PAGE_SIZE",
                                   "repository", "pages", "base_url"});
  state.vod_home = module.add_imported(1, "policy", "VOD_HOME");
  state.tv_home = module.add_imported(1, "policy", "TV_HOME");
  state.catalog = module.add_imported(1, "config", "CATALOG");
  module.add_functions(functions);
  state.navigation_type = py::TypeSpec<Navigation>("resources.lib.sources.providers.primary.navigation.SiteNavigation", true)
                              .slot(Py_tp_init, py::initializer<Navigation, init_signature, init>())
                              .methods(methods)
                              .create(module.module);
  // Read from CATALOG once, when the module is set up, and stored on the class, where browse finds
  // it through the instance.
  py::set_attr(state.navigation_type.get(), "PAGE_SIZE", py::attr(state.catalog.get(), "page_size").get());
  module.add("SiteNavigation", state.navigation_type);
}

}  // namespace

// The definition is a function-local static: built on the first call, and later calls return the
// same pointer, which must stay valid as long as the module is in use.
PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.navigation");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::navigation
