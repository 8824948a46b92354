// PrimarySource: the content source of the content site and the primary provider's composition root. The
// constructor builds the site client, repository, presenter, navigation, options, search, the player
// client's identity, the stream resolver and the site playback, in that order, each service taking its
// collaborators as arguments, so that all share one client, one repository and one presenter. The service
// classes are looked up in their modules at each construction. Every operation forwards to one service and
// hands back its result and failures unchanged; navigate picks the service by the navigation action.
#include "modules/definitions.h"
#include "py/call.h"
#include "py/error.h"
#include "py/json.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::provider {

namespace {

// Filled once, when body runs. Constructors read these stored values, so a later change to the
// config or policy module does not reach them, while the service classes are looked up anew each
// time.
struct State {
  py::Ref catalog_url, user_agent, language;
  auto refs() { return std::tie(catalog_url, user_agent, language); }
};

// Empty on purpose: what an instance holds are the Python attributes that init sets, and the
// methods find the services there by name.
struct Source {};
using Self = py::Instance<Source>;

const State& state_of(Self& self) { return py::state_of<State>(self.module); }

// The class a sibling module holds now: from .<module> import <name>.
py::Ref service(Self& self, const char* module, const char* name) {
  return py::import_relative(self.module, 1, module, name);
}

const py::Signature init_signature("PrimarySource", "base_url=, session=, profile_path=, *, cache_policy=, transport=");
// Builds every service before it sets the first attribute, so a failure on the way leaves the
// object without a half-made set of services.
void init(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  PyObject* object = self.object();
  // An omitted argument goes on to the client as None. The index counts the signature's parameters
  // in order, the keyword-only ones included: cache_policy is 3 and transport is 4.
  auto given = [&](std::size_t index) { return args.given(index) ? args[index] : Py_None; };

  // Only an omitted base_url falls back to the profile's address; an explicit None goes to
  // site_url as it is. The repository and the playback get the result of site_url, not the raw
  // argument.
  py::Ref base_url = py::call(service(self, "policy", "site_url").get(), {args.given(0) ? args[0] : state.catalog_url.get()});
  py::Ref policies = py::keywords({{"cache_policy", given(3)}, {"transport", given(4)}});
  py::Ref client = py::call(service(self, "http", "SiteClient").get(), {given(1), given(2)}, policies.get());
  py::Ref repository = py::call(service(self, "repository", "CatalogRepository").get(), {client.get(), base_url.get()});
  // Session and transport are read back from the client because the caller's arguments may have
  // been None. The presenter and the resolver then work with what the client really uses.
  py::Ref session = py::attr(client.get(), "session");
  py::Ref transport = py::attr(client.get(), "transport");
  py::Ref verify = py::keywords({{"verify_ssl", py::attr(transport.get(), "verify_ssl").get()}});
  py::Ref pages = py::call(service(self, "presentation", "PagePresenter").get(), {session.get()}, verify.get());
  py::Ref navigation = py::call(service(self, "navigation", "SiteNavigation").get(), {repository.get(), pages.get()});
  py::Ref options = py::call(service(self, "options", "ContentOptions").get(), {repository.get(), pages.get()});
  py::Ref search = py::call(service(self, "search", "CatalogSearch").get(), {repository.get(), pages.get()});

  // A new dictionary for each construction, so two sources never share one headers object.
  py::Ref headers = py::new_dict();
  py::set_item(headers.get(), py::text("Accept-Language").get(), state.language.get());
  py::Ref identity = py::keywords({{"user_agent", state.user_agent.get()}, {"headers", headers.get()}});
  // The profile carries the user agent and the language header only. The referrer differs from
  // play to play, so the resolver puts it in at each resolve.
  py::Ref profile = py::call(py::import_relative(self.module, 1, "streams.profile", "ClientProfile").get(), {}, identity.get());
  py::Ref resolver_transport = py::keywords({{"transport", transport.get()}});
  // No probe is passed, so the resolver takes the probe settings of its own config module.
  py::Ref resolver = py::call(service(self, "resolver", "StreamResolver").get(),
                              {session.get(), profile.get(), py::attr(client.get(), "cache").get()},
                              resolver_transport.get());
  py::Ref playback = py::call(service(self, "playback", "SitePlayback").get(),
                              {client.get(), resolver.get(), repository.get(), pages.get(), base_url.get()});

  // The resolver gets no attribute of its own, as it is reached through the playback. The names
  // set here must match those the methods pass to field.
  py::set_attr(object, "client", client.get());
  py::set_attr(object, "repository", repository.get());
  py::set_attr(object, "pages", pages.get());
  py::set_attr(object, "navigation", navigation.get());
  py::set_attr(object, "options", options.get());
  py::set_attr(object, "search", search.get());
  py::set_attr(object, "playback", playback.get());
}

// Reads the attribute at each call, so a service replaced on the instance takes effect at the next
// operation.
py::Ref field(Self& self, const char* name) { return py::attr(self.object(), name); }

const py::Signature home_signature("home", "");
py::Ref home(Self& self, const py::Arguments&) { return py::call_method(field(self, "navigation").get(), "home"); }

// The "catalog_urls" parameter decoded; too deep a nesting is a value error like any other bad JSON.
py::Ref catalog_urls(PyObject* params) {
  // A missing parameter reads as "[]" and gives an empty list.
  py::Ref text = py::get(params, py::text("catalog_urls").get(), py::text("[]").get());
  try {
    return py::json::loads(text.get());
  } catch (const py::Error& error) {
    // Other errors, such as the one for malformed JSON, go on unchanged. The recursion error is
    // kept as the cause of the new one.
    if (!error.matches(PyExc_RecursionError)) throw;
    py::raise_from(PyExc_ValueError, "Catalogue links are nested too deeply", error);
  }
}

const py::Signature navigate_signature("navigate", "action, params");
// Compares the action with each known name from the top and returns at the first match; params is
// read as a mapping of strings to values.
py::Ref navigate(Self& self, const py::Arguments& args) {
  PyObject* action = args[0];
  PyObject* params = args[1];
  // The fallback stands in for a missing key only: a key that is present with an empty value or
  // None gives that value. The required lookup below has no fallback and fails when the key is
  // missing.
  auto value = [&](const char* key, PyObject* fallback) { return py::get(params, py::text(key).get(), fallback); };
  auto required = [&](const char* key) { return py::item(params, py::text(key).get()); };

  py::Ref repository = field(self, "repository");
  py::Ref referer = value("referer", Py_None);
  // Unlike the other parameters, an empty referer is replaced too. This runs before the action is
  // examined, so the repository is read even for actions that use no referer.
  if (!py::truthy(referer.get())) referer = py::attr(repository.get(), "base_url");
  py::Ref empty = py::text("");
  py::Ref navigation = field(self, "navigation");

  if (py::equal(action, py::text("browse").get())) {
    py::Ref url = required("url");
    py::Ref zero = py::Ref::check(PyLong_FromLong(0));
    return py::call_method(navigation.get(), "browse", {url.get(), value("offset", zero.get()).get(), referer.get()});
  }
  // A "list" action is known only with the category "tv"; with another category, or none, it
  // matches no branch and ends in the ValueError below.
  if (py::equal(action, py::text("tv").get()) ||
      (py::equal(action, py::text("list").get()) && py::equal(value("category_id", Py_None).get(), py::text("tv").get()))) {
    // The channel pages take the name filter first: a group goes in its own place.
    return py::call_method(navigation.get(), "channels", {empty.get(), value("group", empty.get()).get()});
  }
  // These three actions open the same kind of page and differ in no argument here. The links are
  // decoded before the call, so bad JSON fails before navigation starts.
  if (py::equal(action, py::text("details").get()) || py::equal(action, py::text("season").get()) ||
      py::equal(action, py::text("collection").get())) {
    py::Ref url = required("url");
    py::Ref group = value("group", empty.get());
    py::Ref links = catalog_urls(params);
    return py::call_method(navigation.get(), "details", {url.get(), group.get(), referer.get(), links.get()});
  }
  if (py::equal(action, py::text("related").get())) {
    return py::call_method(navigation.get(), "related", {required("url").get()});
  }
  // The defaults are page 1 and scope "all". A page that came as text is handed on as text, since
  // nothing is converted here.
  if (py::equal(action, py::text("search").get())) {
    py::Ref one = py::Ref::check(PyLong_FromLong(1));
    py::Ref query = value("query", empty.get());
    py::Ref page = value("page", one.get());
    py::Ref scope = value("scope", py::text("all").get());
    return py::call_method(field(self, "search").get(), "search", {query.get(), page.get(), scope.get()});
  }
  py::raise(PyExc_ValueError, "Unknown source navigation action");
}

const py::Signature details_signature("details_data", "url");
// Passes no referer, so the repository uses its own default, the VOD home page, when it has to
// fetch.
py::Ref details_data(Self& self, const py::Arguments& args) {
  return py::call_method(field(self, "repository").get(), "details_data", {args[0]});
}

const py::Signature prepare_signature("prepare_options", "options, referer");
py::Ref prepare_options(Self& self, const py::Arguments& args) {
  return py::call_method(field(self, "options").get(), "prepare_options", {args[0], args[1]});
}

// Returns a borrowed pointer, either the caller's argument or the text now owned by empty. The
// caller must therefore keep empty alive until its call has returned. An explicit None counts as
// given.
PyObject* referer_or_empty(const py::Arguments& args, py::Ref& empty) {
  empty = py::text("");
  return args.given(1) ? args[1] : empty.get();
}

const py::Signature choices_signature("playback_choices", "url, referer=");
py::Ref playback_choices(Self& self, const py::Arguments& args) {
  py::Ref empty;
  return py::call_method(field(self, "options").get(), "playback_choices", {args[0], referer_or_empty(args, empty)});
}

const py::Signature resolve_signature("resolve_playback", "url, referer=");
py::Ref resolve_playback(Self& self, const py::Arguments& args) {
  py::Ref empty;
  return py::call_method(field(self, "playback").get(), "resolve", {args[0], referer_or_empty(args, empty)});
}

const py::Signature clear_signature("clear_cache", "");
// The repository empties its in-memory records and then the client's whole cache. The resolver was
// given that same cache, so its entries go as well.
py::Ref clear_cache(Self& self, const py::Arguments&) {
  py::call_method(field(self, "repository").get(), "clear_cache");
  return py::none();
}

const py::Signature close_signature("close", "");
// Only the client is told to close. The presenter and the resolver were built on its session and
// get no call of their own.
py::Ref close(Self& self, const py::Arguments&) {
  py::call_method(field(self, "client").get(), "close");
  return py::none();
}

// The empty last entry marks the end of the table for Python. The table is static because the
// type's methods go on pointing into it.
PyMethodDef methods[] = {
    py::method<Source, home_signature, home>("home"),
    py::method<Source, navigate_signature, navigate>("navigate"),
    py::method<Source, details_signature, details_data>("details_data"),
    py::method<Source, prepare_signature, prepare_options>("prepare_options"),
    py::method<Source, choices_signature, playback_choices>("playback_choices"),
    py::method<Source, resolve_signature, resolve_playback>("resolve_playback"),
    py::method<Source, clear_signature, clear_cache>("clear_cache"),
    py::method<Source, close_signature, close>("close"),
    {},
};

// The profile comes first, as both the default address and the class's info are taken from it.
void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  py::Ref profile = py::import_relative(module.module, 1, "config", "PROFILE");
  state.catalog_url = py::attr(profile.get(), "catalog_url");
  state.user_agent = py::import_relative(module.module, 1, "policy", "USER_AGENT");
  state.language = py::import_relative(module.module, 1, "policy", "LANGUAGE");
  py::Ref type = py::TypeSpec<Source>("resources.lib.sources.providers.primary.provider.PrimarySource", true)
                     .slot(Py_tp_init, py::initializer<Source, init_signature, init>())
                     .methods(methods)
                     .create(module.module);
  // Set on the class, so that info can be read without constructing a source and its services.
  py::set_attr(type.get(), "info", py::attr(profile.get(), "info").get());
  module.add("PROFILE", profile);
  module.add("PrimarySource", type);
}

}  // namespace

// The definition is static because Python keeps the pointer for as long as a module made from it
// exists.
PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.provider");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::provider
