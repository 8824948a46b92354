// CatalogRepository: the primary source's access to the site's catalogue pages. Each page kind is fetched
// through the site client, turned into a plain record by the catalogue parser and kept as JSON in the
// source's catalogue cache under a key of its own, so that a repeated request within the cache lifetime
// costs one cache read. Title-page records are also kept in memory for the life of the repository, so that
// what later steps add to them in place is seen by cached_details. The client, its cache and the parser are
// fields read at each call and called through the Python protocol.
#include "modules/definitions.h"
#include "modules/resources/lib/sources/providers/primary/policy.h"
#include "py/call.h"
#include "py/fields.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::repository {

namespace {

// The attribute and key names, interned once.
enum Key : Py_ssize_t { kClient, kBaseUrl, kParser, kDetails, kCache, kItems };

struct State {
  py::Ref keys, parser_type, vod_home, tv_home, browse_page, repository_type;
  auto refs() { return std::tie(keys, parser_type, vod_home, tv_home, browse_page, repository_type); }
};

struct Repository {};
using Self = py::Instance<Repository>;

const State& state_of(Self& self) { return py::state_of<State>(self.module); }
using py::key;

py::Ref cache_of(Self& self) { return py::attr(py::field<State>(self, kClient).get(), key(state_of(self), kCache)); }

// prefix + text, as the str concatenation of Python (TypeError for a value that is not a str).
py::Ref prefixed(const char* prefix, PyObject* text) {
  return py::Ref::check(PyUnicode_Concat(py::text(prefix).get(), text));
}

// One GET of the site through the client: the body as the client gives it.
py::Ref fetch(Self& self, PyObject* url, PyObject* referer) {
  return py::call_method(py::field<State>(self, kClient).get(), "get", {url, referer});
}

py::Ref parse(Self& self, const char* operation, std::initializer_list<PyObject*> args) {
  return py::call_method(py::field<State>(self, kParser).get(), operation, args);
}

// The read-through step: the cached value unless the cache holds none (an identity test: an empty value is a
// hit), else the loader's own value, stored whatever it holds. A failing loader stores nothing.
template <class Loader>
py::Ref read_through(Self& self, PyObject* cache_key, Loader&& loader) {
  py::Ref cache = cache_of(self);
  py::Ref cached = py::call_method(cache.get(), "get_json", {cache_key});
  if (cached.get() != Py_None) return cached;
  py::Ref data = loader();
  py::call_method(cache.get(), "set_json", {cache_key, data.get()});
  return data;
}

const py::Signature init_signature("CatalogRepository", "client, base_url");
void init(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  py::Ref parser = py::call(state.parser_type.get());
  py::Ref details = py::new_dict();
  py::set_field<State>(self, kClient, args[0]);
  py::set_field<State>(self, kBaseUrl, args[1]);
  py::set_field<State>(self, kParser, parser.get());
  py::set_field<State>(self, kDetails, details.get());
}

const py::Signature catalog_data_signature("catalog_data", "key, loader");
py::Ref catalog_data(Self& self, const py::Arguments& args) {
  return read_through(self, args[0], [&] { return py::call(args[1]); });
}

const py::Signature listing_signature("listing", "url, referer");
py::Ref listing(Self& self, const py::Arguments& args) {
  PyObject* url = args[0];
  return read_through(self, prefixed("listing:", url).get(), [&] {
    py::Ref body = fetch(self, url, args[1]);
    return parse(self, "listings", {body.get(), url});
  });
}

const py::Signature details_data_signature("details_data", "url, referer=");
py::Ref details_data(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  py::Ref url = policy::site_url(args[0]);
  PyObject* referer = args.given(1) ? args[1] : state.vod_home.get();
  py::Ref data = read_through(self, prefixed("metadata:", url.get()).get(), [&] {
    py::Ref body = fetch(self, url.get(), referer);
    return parse(self, "details", {body.get(), url.get()});
  });
  py::set_item(py::field<State>(self, kDetails).get(), url.get(), data.get());
  return data;
}

const py::Signature categories_signature("categories", "");
py::Ref categories(Self& self, const py::Arguments&) {
  const State& state = state_of(self);
  py::Ref base = py::field<State>(self, kBaseUrl);
  py::Ref url = policy::site_url(state.browse_page.get(), base.get());
  return read_through(self, prefixed("categories:", url.get()).get(), [&] {
    py::Ref body = fetch(self, url.get(), base.get());
    return parse(self, "categories", {body.get(), base.get()});
  });
}

const py::Signature channels_signature("channels", "");
py::Ref channels(Self& self, const py::Arguments&) {
  const State& state = state_of(self);
  PyObject* home = state.tv_home.get();
  return read_through(self, py::text("channels").get(), [&] {
    py::Ref body = fetch(self, home, home);
    return parse(self, "channels", {body.get(), home});
  });
}

const py::Signature cached_details_signature("cached_details", "url");
py::Ref cached_details(Self& self, const py::Arguments& args) {
  py::Ref url = policy::site_url(args[0]);
  py::Ref record = py::get(py::field<State>(self, kDetails).get(), url.get());
  if (py::truthy(record.get())) return record;
  return py::call_method(cache_of(self).get(), "get_json", {prefixed("metadata:", url.get()).get()});
}

const py::Signature search_page_signature("search_page", "url");
py::Ref search_page(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  PyObject* url = args[0];
  py::Ref body = fetch(self, url, py::field<State>(self, kBaseUrl).get());
  py::Ref sources = parse(self, "search_sources", {body.get(), url});
  py::Ref items;
  if (py::truthy(sources.get())) {
    items = py::new_list();
  } else {
    items = py::item(parse(self, "listings", {body.get(), url}).get(), key(state, kItems));
  }
  return py::tuple({sources.get(), items.get()});
}

// The loader of a search index: the map's records as (title, url, key) triples, the keys made by one call
// of key_builder with all titles; the triples end with the shortest of the three.
py::Ref load_index(Self& self, PyObject* source, PyObject* referer, PyObject* key_builder) {
  py::Ref body = fetch(self, source, referer);
  py::Ref records = py::Ref::check(PySequence_List(parse(self, "search_records", {body.get()}).get()));
  Py_ssize_t count = PyList_GET_SIZE(records.get());
  py::Ref index = py::new_list();
  if (count == 0) return index;
  py::Ref titles = py::Ref::check(PyTuple_New(count));
  py::Ref urls = py::Ref::check(PyTuple_New(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* record = PyList_GET_ITEM(records.get(), i);
    PyTuple_SET_ITEM(titles.get(), i, py::Ref::check(PySequence_GetItem(record, 0)).release());
    PyTuple_SET_ITEM(urls.get(), i, py::Ref::check(PySequence_GetItem(record, 1)).release());
  }
  py::Ref keys = py::call(key_builder, {titles.get()});
  py::Ref iterator = py::Ref::check(PyObject_GetIter(keys.get()));
  for (Py_ssize_t i = 0; i < count; ++i) {
    py::Ref search_key = py::Ref::steal(PyIter_Next(iterator.get()));
    if (!search_key) break;
    py::Ref entry = py::tuple({PyTuple_GET_ITEM(titles.get(), i), PyTuple_GET_ITEM(urls.get(), i), search_key.get()});
    py::append(index.get(), entry.get());
  }
  if (PyErr_Occurred()) py::rethrow();
  return index;
}

const py::Signature search_index_signature("search_index", "source, referer, key_builder");
py::Ref search_index(Self& self, const py::Arguments& args) {
  return read_through(self, prefixed("index:", args[0]).get(),
                      [&] { return load_index(self, args[0], args[1], args[2]); });
}

const py::Signature cached_results_signature("cached_results", "key");
py::Ref cached_results(Self& self, const py::Arguments& args) {
  return py::call_method(cache_of(self).get(), "get_json", {args[0]});
}

const py::Signature store_results_signature("store_results", "key, results");
py::Ref store_results(Self& self, const py::Arguments& args) {
  py::call_method(cache_of(self).get(), "set_json", {args[0], args[1]});
  return py::none();
}

// The in-memory records go first (the same dictionary, emptied), then every entry of the cache, whoever
// stored it.
const py::Signature clear_cache_signature("clear_cache", "");
py::Ref clear_cache(Self& self, const py::Arguments&) {
  py::call_method(py::field<State>(self, kDetails).get(), "clear");
  py::call_method(cache_of(self).get(), "clear");
  return py::none();
}

PyMethodDef methods[] = {
    py::method<Repository, catalog_data_signature, catalog_data>("catalog_data"),
    py::method<Repository, listing_signature, listing>("listing"),
    py::method<Repository, details_data_signature, details_data>("details_data"),
    py::method<Repository, categories_signature, categories>("categories"),
    py::method<Repository, channels_signature, channels>("channels"),
    py::method<Repository, cached_details_signature, cached_details>("cached_details"),
    py::method<Repository, search_page_signature, search_page>("search_page"),
    py::method<Repository, search_index_signature, search_index>("search_index"),
    py::method<Repository, cached_results_signature, cached_results>("cached_results"),
    py::method<Repository, store_results_signature, store_results>("store_results"),
    py::method<Repository, clear_cache_signature, clear_cache>("clear_cache"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  state.keys = py::interned_texts({"client", "base_url", "parser", "_details", "cache", "items"});
  state.parser_type = module.add_imported(1, "catalog", "CatalogParser");
  state.vod_home = module.add_imported(1, "policy", "VOD_HOME");
  state.tv_home = module.add_imported(1, "policy", "TV_HOME");
  state.browse_page = py::text("browse.html");
  module.add_imported(1, "policy", "site_url");
  state.repository_type =
      py::TypeSpec<Repository>("resources.lib.sources.providers.primary.repository.CatalogRepository", true)
          .slot(Py_tp_init, py::initializer<Repository, init_signature, init>())
          .methods(methods)
          .create(module.module);
  module.add("CatalogRepository", state.repository_type);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.repository");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::repository
