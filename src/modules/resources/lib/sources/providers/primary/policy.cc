// The site constants, the site-link rule, the adult-content test and the Kodi protocol options of the
// primary provider. The rules live in the site engine; this module gives them Python values.
#include "modules/resources/lib/sources/providers/primary/policy.h"

#include <optional>

#include "build_info.h"
#include "engine/site/navigation.h"
#include "modules/definitions.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/call.h"
#include "py/error.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::policy {

namespace site = engine::site;

namespace {

// The transport object is fixed when the module loads, but its verify_ssl is read at each call, so
// changing that attribute changes the default of kodi_protocol_options.
struct State {
  py::Ref transport;  // the provider's TransportPolicy, whose verify_ssl is the default switch
  auto refs() { return std::tie(transport); }
};

// The base's text, or none for a false value; TypeError otherwise, as joining a str with another type.
std::string base_text(PyObject* base) {
  // Null means that no base was given and stands for VOD_HOME; None or an empty text means that
  // there is none. This test must come first, as the type check below can't take a null pointer.
  if (!base) return site_rules().vod_home();
  if (PyUnicode_Check(base)) return py::utf8_keeping_surrogates(base);
  if (!py::truthy(base)) return {};
  py::raise(PyExc_TypeError, "Cannot mix str and non-str arguments");
}

// The address, or the refusal's text.
std::optional<std::string> resolve(PyObject* value, PyObject* base, const char*& refusal) {
  // A value that isn't a str is an ordinary refusal, not a TypeError, and its base is then not
  // looked at.
  if (!PyUnicode_Check(value)) {
    refusal = site::kUnsupportedLink;
    return std::nullopt;
  }
  // Outside the try on purpose of the two outcomes: a base of the wrong type raises TypeError
  // through site_url and allowed_address alike, while a refused link only sets refusal. Whenever
  // nullopt is returned, refusal has been set.
  std::string base_value = base_text(base);
  try {
    return site_rules().site_url(py::utf8_keeping_surrogates(value), base_value);
  } catch (const site::LinkRefused& refused) {
    refusal = refused.text();
    return std::nullopt;
  }
}

const py::Signature is_adult_signature("is_adult", "value");
py::Ref is_adult_function(PyObject*, const py::Arguments& args) { return py::boolean(is_adult(args[0])); }

const py::Signature site_url_signature("site_url", "value, base=");
py::Ref site_url_function(PyObject*, const py::Arguments& args) {
  // An omitted base is passed as null and becomes VOD_HOME. An explicit None is passed on and
  // means no base, so site_url(x) and site_url(x, None) can differ for a relative link.
  return site_url(args[0], args.given(1) ? args[1] : nullptr);
}

const py::Signature options_signature("kodi_protocol_options", "verify_ssl=");
// None counts as not given, which lets callers hand on an unset switch. Any other value goes by
// its truth: 0 gives {"verifypeer": "false"}. The values are texts, and each call returns a new
// dictionary.
py::Ref options_function(PyObject* module, const py::Arguments& args) {
  py::Ref verify = args.given(0) && args[0] != Py_None
                       ? py::Ref::borrow(args[0])
                       : py::attr(py::state_of<State>(module).transport.get(), "verify_ssl");
  py::Ref options = py::new_dict();
  if (PyDict_SetItemString(options.get(), "verifypeer", py::text(py::truthy(verify.get()) ? "true" : "false").get()) < 0) {
    py::rethrow();
  }
  return options;
}

PyMethodDef functions[] = {
    py::function<is_adult_signature, is_adult_function>("is_adult"),
    py::function<site_url_signature, site_url_function>("site_url"),
    py::function<options_signature, options_function>("kodi_protocol_options"),
    {},
};

// PySet_Add may fill a frozenset only while it is new and no other code has seen it, so all names
// go in before the set is returned. Equal names leave one entry.
py::Ref frozen_set(std::initializer_list<py::Ref> names) {
  py::Ref set = py::Ref::check(PyFrozenSet_New(nullptr));
  for (const py::Ref& name : names) {
    if (PySet_Add(set.get(), name.get()) < 0) py::rethrow();
  }
  return set;
}

// The configuration is imported first because the constants below are computed from PROFILE and
// PLAYER_ROUTES. They are computed once, so later changes to the profile don't reach them.
void body(py::ModuleBody<State>& module) {
  py::Ref profile = py::import_relative(module.module, 1, "config", "PROFILE");
  py::Ref routes = py::import_relative(module.module, 1, "config", "PLAYER_ROUTES");
  module.state.transport = py::import_relative(module.module, 1, "config", "TRANSPORT");
  module.add_imported(3, "shared.text", "normalized");
  module.add("PROFILE", profile);
  module.add("PLAYER_ROUTES", routes);
  module.add("TRANSPORT", module.state.transport);

  py::Ref vod_home = py::attr(profile.get(), "catalog_url");
  py::Ref tv_home = py::attr(profile.get(), "live_url");
  module.add("VOD_HOME", vod_home);
  module.add("TV_HOME", tv_home);
  module.add("USER_AGENT", py::text(site::kUserAgent));
  module.add("LANGUAGE", py::text(site::kLanguage));
  module.add("HTML_ACCEPT", py::text(site::kHtmlAccept));
  // Both player routes, film and live, count as player pages; resolve in playback.cc tests paths
  // against this set.
  module.add("PLAYER_PATHS", frozen_set({py::attr(routes.get(), "vod"), py::attr(routes.get(), "live")}));
  module.add("LIVE_PLAYER_PATH", py::attr(routes.get(), "live"));
  // The profile's own object is passed on. playback.cc tests it with PySet_Contains, so it has to
  // be a set or a frozenset.
  module.add("SITE_HOSTS", py::attr(profile.get(), "hosts"));
  module.add("TV_HOSTS", py::call_method(profile.get(), "hostnames", {tv_home.get()}));
  module.add_functions(functions);
}

}  // namespace

// Built at the first use. If the constructor throws, the static stays unset and the next call
// tries again; once built, the reference is valid for the rest of the process.
const site::SiteRules& site_rules() {
  static const site::SiteRules rules(PELMORA_SITE_CATALOG_URL, PELMORA_SITE_LIVE_URL);
  return rules;
}

// refusal is read only when resolve returned no address, the one case in which it is set.
py::Ref site_url(PyObject* value, PyObject* base) {
  const char* refusal = nullptr;
  std::optional<std::string> address = resolve(value, base, refusal);
  if (!address) py::raise(PyExc_ValueError, refusal);
  return py::text_keeping_surrogates(*address);
}

// Only refusals become None: a base of the wrong type still raises its TypeError, so callers can't
// treat this as free of exceptions.
py::Ref allowed_address(PyObject* value, PyObject* base) {
  const char* refusal = nullptr;
  std::optional<std::string> address = resolve(value, base, refusal);
  return address ? py::text_keeping_surrogates(*address) : py::none();
}

// The engine's test gets the value's comparison form, not its raw text.
bool is_adult(PyObject* value) { return site::is_adult(shared::text::key_form(value)); }

// The three steps build on each other: comparison form, then normalized text, then the engine's
// key. Both sides of a comparison must come through here to match.
std::string search_key(PyObject* value) {
  return site::search_key(shared::text::normalized(shared::text::key_form(value)));
}

// PAGE_SIZE and base_url are copied at this moment. Replacing the service's policy or repository
// later doesn't update them.
void set_service_fields(PyObject* service, PyObject* repository, PyObject* pages, PyObject* policy) {
  py::set_attr(service, "policy", policy);
  py::set_attr(service, "PAGE_SIZE", py::attr(policy, "page_size").get());
  py::set_attr(service, "repository", repository);
  py::set_attr(service, "pages", pages);
  py::set_attr(service, "base_url", py::attr(repository, "base_url").get());
}

// The module definition must outlive the module made from it, so it is a function-local static and
// each call returns the same one.
PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.policy");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::policy
