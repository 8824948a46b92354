// CatalogSearch: the primary source's search. One search reads the site's search page, the search maps it
// names and the live channel list through the catalogue repository, merges the hits into one list
// (de-duplicated by address, series folded together, sorted by name) and keeps that list in the catalogue
// cache under the cleaned query and scope, so that every further page is cut from the stored list. Only the
// shown window gets its artwork from the titles' own pages. The repository, its parser and the presenter
// are called through the Python protocol; the rules that need no Python (the query cut, map titles, the
// complete-map queries, the order and the window) live in the site engine.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/form/form.h"
#include "engine/site/navigation.h"
#include "engine/site/search.h"
#include "engine/text/entities.h"
#include "modules/definitions.h"
#include "modules/resources/lib/sources/providers/primary/policy.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/call.h"
#include "py/fields.h"
#include "py/error.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::search {

namespace {

namespace site = engine::site;
namespace text_rules = shared::text;

// The enumerators are positions in State::keys, so their order has to match the string list in
// body() one for one: kPageSize is 1 and finds "PAGE_SIZE", kThumb is 7 and finds "thumb". A name
// added to or moved in only one of the two makes the later lookups read the wrong field.
enum Key : Py_ssize_t {
  kPolicy, kPageSize, kRepository, kPages, kBaseUrl, kUrl, kName, kThumb, kIsLive, kAction, kArt, kInfo, kItems,
  kBlocked, kQuery, kPage, kScope, kKind,
};

// Python references kept per module rather than in C++ globals. refs() ties together every member,
// so a new reference has to be added there as well.
struct State {
  py::Ref keys, catalog, search_keys, request_exception, search_type;
  auto refs() { return std::tie(keys, catalog, search_keys, request_exception, search_type); }
};

// Empty on purpose: the repository, pages, policy and base address live in Python attributes,
// which the methods read by name through py::field.
struct Search {};
using Self = py::Instance<Search>;

const State& state_of(Self& self) { return py::state_of<State>(self.module); }
using py::key;

py::Ref text(std::string_view value) { return py::text_keeping_surrogates(value); }
// PySequence_List builds a new list even when given one, so callers may append to the result
// without changing the argument.
py::Ref list_of(PyObject* iterable) { return py::Ref::check(PySequence_List(iterable)); }

const py::Signature init_signature("CatalogSearch", "repository, pages, policy=");
void init(Self& self, const py::Arguments& args) {
  // An omitted policy and an explicit None both fall back to the catalogue's own CATALOG.
  PyObject* policy = args.given(2) && args[2] != Py_None ? args[2] : state_of(self).catalog.get();
  policy::set_service_fields(self.object(), args[0], args[1], policy);
}

// The site results: the search page's own listing, or the matching entries of the maps it names. At most
// max_linked_catalogs maps are read, in the page's order, so that a page naming many maps cannot make one
// search download them all.
py::Ref site_results(Self& self, const State& state, PyObject* search_url, PyObject* base_url,
                     const std::string& needle, site::CompleteMap complete) {
  py::Ref repository = py::field<State>(self, kRepository);
  py::Ref found = py::call_method(repository.get(), "search_page", {search_url});
  py::Ref pair = py::Ref::check(PySequence_Tuple(found.get()));
  // Checked first because PyTuple_GET_ITEM does no bounds check; a shorter tuple would be read
  // past its end.
  if (PyTuple_GET_SIZE(pair.get()) != 2) py::raise(PyExc_ValueError, "The search page gave no sources and items");
  // The page's own items start the result in a fresh list, and matches from the maps are appended
  // after them.
  py::Ref results = list_of(PyTuple_GET_ITEM(pair.get(), 1));
  py::Ref parser = py::attr(repository.get(), "parser");
  py::Ref policy = py::field<State>(self, kPolicy);
  const std::uint64_t map_limit = py::to_count(py::attr(policy.get(), "max_linked_catalogs").get());
  std::uint64_t maps_read = 0;

  py::Ref sources = py::Ref::check(PyObject_GetIter(PyTuple_GET_ITEM(pair.get(), 0)));
  while (py::Ref source = py::Ref::steal(PyIter_Next(sources.get()))) {
    // This test stands before the limit, so a skipped map does not use up the allowance. With a
    // limit of 2 and sources A, B, C, D of which only B and D qualify, both are read.
    if (!site::reads_map(complete, py::utf8_keeping_surrogates(source.get()))) continue;
    if (maps_read == map_limit) break;
    ++maps_read;
    py::Ref index = py::call_method(repository.get(), "search_index", {source.get(), search_url, state.search_keys.get()});
    py::Ref entries = py::Ref::check(PyObject_GetIter(index.get()));
    while (py::Ref entry = py::Ref::steal(PyIter_Next(entries.get()))) {
      py::Ref parts = py::Ref::check(PySequence_Tuple(entry.get()));
      if (PyTuple_GET_SIZE(parts.get()) != 3) py::raise(PyExc_ValueError, "A search map entry is not a title, link and key");
      // With kNone an entry stays only if its key, the third part, contains the needle, which is a
      // plain substring test. For any other value the map is taken whole and the needle is not
      // consulted.
      if (complete == site::CompleteMap::kNone &&
          py::utf8_keeping_surrogates(PyTuple_GET_ITEM(parts.get(), 2)).find(needle) == std::string::npos) {
        continue;
      }
      // Entities are decoded before the address is checked, so "&amp;" in a link has become "&"
      // and the check sees the address that the item will carry.
      py::Ref link = text(engine::text::html_unescape(py::utf8_keeping_surrogates(PyTuple_GET_ITEM(parts.get(), 1))));
      py::Ref url = policy::allowed_address(link.get(), base_url);
      // None means the address was refused; the entry is dropped and the rest of the map still
      // counts.
      if (url.get() == Py_None) continue;
      std::string title = site::without_tags(py::utf8_keeping_surrogates(PyTuple_GET_ITEM(parts.get(), 0)));
      py::Ref name = text(site::without_trailing_dashes(text_rules::clean_text(title)));
      py::Ref item = py::call_method(parser.get(), "item", {name.get(), url.get()});
      // The parser may also decline an entry by returning None, which must not get into the list
      // because merged() looks up a URL on every item.
      if (item.get() != Py_None) py::append(results.get(), item.get());
    }
    // PyIter_Next returns null both at the end and on an exception. Without this test, a failure
    // halfway through a map would pass for a short map.
    if (PyErr_Occurred()) py::rethrow();
  }
  if (PyErr_Occurred()) py::rethrow();
  return results;
}

// Appends the channels whose names hold the needle, in the channel record's order.
void add_channels(Self& self, const State& state, PyObject* results, const std::string& needle) {
  py::Ref record = py::call_method(py::field<State>(self, kRepository).get(), "channels");
  py::Ref channels = py::Ref::check(PyObject_GetIter(py::item(record.get(), key(state, kItems)).get()));
  while (py::Ref channel = py::Ref::steal(PyIter_Next(channels.get()))) {
    // The channel's name is reduced to a search key first, since the needle is in that form and a
    // raw name could fail to match over spelling details alone.
    if (policy::search_key(py::item(channel.get(), key(state, kName)).get()).find(needle) != std::string::npos) {
      py::append(results, channel.get());
    }
  }
  if (PyErr_Occurred()) py::rethrow();
}

// One item per address (the first position, the last item), series folded together, sorted by name.
py::Ref merged(Self& self, const State& state, PyObject* results) {
  py::Ref by_url = py::new_dict();
  py::Ref iterator = py::Ref::check(PyObject_GetIter(results));
  while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
    // Assigning to an existing dict key keeps its place and replaces its value. Items A(u1),
    // B(u2), C(u1) therefore come out as C, B.
    py::set_item(by_url.get(), py::item(item.get(), key(state, kUrl)).get(), item.get());
  }
  if (PyErr_Occurred()) py::rethrow();
  py::Ref parser = py::attr(py::field<State>(self, kRepository).get(), "parser");
  py::Ref unique = py::Ref::check(PyDict_Values(by_url.get()));
  // Turned into a list whatever merge_series returns, because the PyList macros below accept
  // nothing else.
  py::Ref folded = list_of(py::call_method(parser.get(), "merge_series", {unique.get()}).get());
  std::vector<std::string> names;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(folded.get()); ++i) {
    // names[i] belongs to folded[i]. result_order gets only the names and answers with positions,
    // which the next loop uses to pick the items, so no entry may be skipped here.
    names.push_back(text_rules::normalized(text_rules::key_form(py::item(PyList_GET_ITEM(folded.get(), i), key(state, kName)).get())));
  }
  py::Ref sorted = py::new_list();
  for (std::size_t position : site::result_order(names)) {
    py::append(sorted.get(), PyList_GET_ITEM(folded.get(), static_cast<Py_ssize_t>(position)));
  }
  return sorted;
}

// The artwork of one shown item from its title page or, for a category, the first item of its listing. A
// request error or a value error ends this item's completion only; an adult page marks the item blocked.
void complete_artwork(Self& self, const State& state, PyObject* item, PyObject* search_url) {
  // Items that already have a thumbnail, and live channels, cost no request.
  if (py::truthy(py::get(item, key(state, kThumb)).get()) || py::truthy(py::get(item, key(state, kIsLive)).get())) return;
  py::Ref repository = py::field<State>(self, kRepository);
  try {
    py::Ref url = py::item(item, key(state, kUrl));
    if (py::text_equals(py::get(item, key(state, kAction)).get(), "details")) {
      py::Ref data = py::call_method(repository.get(), "details_data", {url.get(), search_url});
      // Both parts are read before either is written, so a failure on the second leaves the item
      // as it was.
      py::Ref art = py::dict_of(py::item(data.get(), key(state, kArt)).get());
      py::Ref info = py::dict_of(py::item(data.get(), key(state, kInfo)).get());
      py::set_item(item, key(state, kArt), art.get());
      py::set_item(item, key(state, kInfo), info.get());
      return;
    }
    py::Ref listing = py::call_method(repository.get(), "listing", {url.get(), search_url});
    py::Ref items = py::item(listing.get(), key(state, kItems));
    // A category with an empty listing stays in the results without artwork.
    if (!py::truthy(items.get())) return;
    py::Ref first = py::Ref::check(PySequence_GetItem(items.get(), 0));
    py::Ref art = py::get(first.get(), key(state, kArt));
    // A first item whose art is missing or None gives an empty dict, so the item's art field
    // always ends up as a dict on this path.
    py::Ref copy = art.get() == Py_None ? py::new_dict() : py::dict_of(art.get());
    py::Ref empty = text("");
    py::Ref thumb = py::get(first.get(), key(state, kThumb), empty.get());
    py::set_item(item, key(state, kArt), copy.get());
    py::set_item(item, key(state, kThumb), thumb.get());
  } catch (const py::Error& error) {
    // Anything else, such as a programming error or an interrupt, is passed on and ends the whole
    // search.
    if (!error.matches(state.request_exception.get()) && !error.matches(PyExc_ValueError)) throw;
    py::Ref message = py::Ref::check(PyObject_Str(error.exception()));
    // A case-sensitive search in the exception's text. Errors with other wording leave the item
    // unblocked, so it is still shown, only without artwork.
    if (py::utf8_keeping_surrogates(message.get()).find("Adult content") != std::string::npos) {
      // The mark goes on the item itself, where search() reads it straight after this call.
      py::set_item(item, key(state, kBlocked), Py_True);
    }
  }
}

// The next-page entry for page number next.
py::Ref next_entry(const State& state, PyObject* query, std::uint64_t next, PyObject* scope) {
  py::Ref entry = py::new_dict();
  py::Ref number = py::Ref::check(PyLong_FromUnsignedLongLong(next));
  py::set_item(entry.get(), key(state, kName), text("Próxima página • " + std::to_string(next)).get());
  py::set_item(entry.get(), key(state, kAction), text("search").get());
  // The entry carries the cleaned and cut query with its scope, not the raw argument, so that the
  // next page can arrive at the same cache key.
  py::set_item(entry.get(), key(state, kQuery), query);
  py::set_item(entry.get(), key(state, kPage), number.get());
  py::set_item(entry.get(), key(state, kScope), scope);
  py::set_item(entry.get(), key(state, kKind), text("next").get());
  return entry;
}

const py::Signature search_signature("search", "query, page=, scope=");
py::Ref search(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  py::Ref policy = py::field<State>(self, kPolicy);
  const std::uint64_t query_limit = py::to_count(py::attr(policy.get(), "max_query_length").get());
  // Cleaning comes before the cut, so removed characters do not count towards the limit. The cut
  // counts code points, not bytes: "ação" limited to 2 gives "aç", which is three bytes of UTF-8,
  // and no character is split.
  const std::string cleaned = text_rules::clean_text(text_rules::display_form(args[0]));
  const std::string query_text(site::first_code_points(cleaned, static_cast<std::size_t>(std::min<std::uint64_t>(query_limit, SIZE_MAX))));
  py::Ref query = text(query_text);
  py::Ref pages = py::field<State>(self, kPages);
  // Answered with an empty page before the repository is called, so neither a blank nor an adult
  // query causes a request.
  if (query_text.empty() || policy::is_adult(query.get())) {
    py::Ref none = py::new_list();
    return py::call_method(pages.get(), "build", {text("Pesquisar").get(), none.get()});
  }

  py::Ref one = py::integer(1);
  // Page 0 is raised to 1, and an omitted page is 1 as well.
  const std::uint64_t page = std::max<std::uint64_t>(py::to_count(args.given(1) ? args[1] : one.get()), 1);
  py::Ref all = text("all");
  // A borrowed pointer: the default is owned by the local all, which has to outlive every use of
  // scope.
  PyObject* scope = args.given(2) ? args[2] : all.get();
  const std::string form_query = py::form_text(query.get());

  py::Ref base_url = py::field<State>(self, kBaseUrl);
  // Besides being fetched, this address is handed on with the map, title and listing reads and to
  // the final page as its referer.
  py::Ref relative = text("search.php?" + engine::form::encode({{"keywords", form_query}}));
  py::Ref search_url = policy::site_url(relative.get(), base_url.get());
  const auto compared = text_rules::normalized(query_text);
  const std::string needle = site::search_key(compared);
  const site::CompleteMap complete = site::complete_map(compared);

  // The page number is left out so that all pages share one entry. Encoding keeps the two fields
  // apart: a query "a&scope=tv" becomes "a%26scope%3Dtv" and cannot pass for another scope.
  py::Ref results_key = text("search-results:" + engine::form::encode({{"query", form_query}, {"scope", py::form_text(scope)}}));
  py::Ref repository = py::field<State>(self, kRepository);
  py::Ref cached = py::call_method(repository.get(), "cached_results", {results_key.get()});
  py::Ref results;
  // Compared with None, not tested for truth, so a stored empty list counts as a hit and the site
  // is not asked again.
  if (cached.get() != Py_None) {
    results = cached;
  } else {
    // Scope "tv" skips the site and takes channels only, "all" takes both, and any other scope
    // takes site results only.
    results = py::text_equals(scope, "tv") ? py::new_list()
                                            : site_results(self, state, search_url.get(), base_url.get(), needle, complete);
    if (py::text_equals(scope, "all") || py::text_equals(scope, "tv")) add_channels(self, state, results.get(), needle);
  }
  // Cached lists go through the merge too, which yields a new list, so the indexing below is valid
  // whatever sequence the cache returned.
  results = merged(self, state, results.get());
  // Stored on a miss only, and before any artwork is fetched, so the cached list does not wait for
  // the title pages.
  if (cached.get() == Py_None) py::call_method(repository.get(), "store_results", {results_key.get(), results.get()});

  const Py_ssize_t total = PyList_GET_SIZE(results.get());
  const std::uint64_t page_size = py::to_count(py::field<State>(self, kPageSize).get());
  site::ResultWindow window = site::result_window(page, page_size, static_cast<std::size_t>(total));
  py::Ref selected = py::new_list();
  for (std::size_t i = window.begin; i < window.end; ++i) {
    PyObject* item = PyList_GET_ITEM(results.get(), static_cast<Py_ssize_t>(i));
    complete_artwork(self, state, item, search_url.get());
    // A blocked item is left out and not replaced from the next page: a window of 20 with one
    // blocked shows 19. Page boundaries thus stay fixed.
    if (!py::truthy(py::get(item, key(state, kBlocked)).get())) py::append(selected.get(), item);
  }
  if (window.next) py::append(selected.get(), next_entry(state, query.get(), page + 1, scope).get());

  // The total counts the whole merged list, blocked items included, not just what this page shows.
  py::Ref title = text("Busca: " + query_text + " • " + std::to_string(total) + " resultados");
  py::Ref count = py::integer(total);
  py::Ref keywords = py::keywords({{"referer", search_url.get()}, {"total", count.get()}});
  return py::call_method(pages.get(), "build", {title.get(), selected.get()}, keywords.get());
}

// The empty entry ends the table; Python reads on until it meets one.
PyMethodDef methods[] = {
    py::method<Search, search_signature, search>("search"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  // Same order as the Key enumerators.
  state.keys = py::interned_texts({"policy", "PAGE_SIZE", "repository", "pages", "base_url", "url", "name", "thumb",
                                   "is_live", "action", "art", "info", "items", "blocked", "query", "page", "scope",
                                   "kind"});
  state.catalog = module.add_imported(1, "config", "CATALOG");
  state.search_keys = module.add_imported(1, "indexing", "search_keys");
  state.request_exception = py::import_relative(module.module, 3, "shared.http", "RequestException");
  // Put on the module under their own names so that Python code can import them from here.
  for (const char* name : {"allowed_link", "clean_text"})
    module.add(name, py::import_relative(module.module, 1, "catalog", name));
  module.add_imported(1, "navigation", "search_key");
  for (const char* name : {"is_adult", "normalized", "site_url"})
    module.add(name, py::import_relative(module.module, 1, "policy", name));
  state.search_type = py::TypeSpec<Search>("resources.lib.sources.providers.primary.search.CatalogSearch", true)
                          .slot(Py_tp_init, py::initializer<Search, init_signature, init>())
                          .methods(methods)
                          .create(module.module);
  // A class attribute, copied once when the module is set up; it needs both the catalogue import
  // and the finished type above. Changing the catalogue's page_size later has no effect on it.
  py::set_attr(state.search_type.get(), "PAGE_SIZE", py::attr(state.catalog.get(), "page_size").get());
  module.add("CatalogSearch", state.search_type);
}

}  // namespace

PyModuleDef* definition() {
  // Built on the first call and kept for the life of the process, since Python holds on to the
  // returned pointer.
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.search");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::search
