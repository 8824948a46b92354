// SiteClient: the site-neutral HttpClient bound to the content site: the site-link rule as its URL resolver,
// the catalogue home as its default Referer, the site's browser headers and the provider's default cache and
// transport policies. It adds and changes no operation; the class is a subclass made like a Python class
// statement makes one, so that the base's methods keep finding their own module.
#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::http {

namespace {

struct State {
  py::Ref http_client, html_accept, language, user_agent, vod_home, site_url, cache, transport;
  auto refs() { return std::tie(http_client, html_accept, language, user_agent, vod_home, site_url, cache, transport); }
};

// The given policy, or the provider's default when none (None) is given; a false record is used as given.
PyObject* policy_or(const py::Arguments& args, std::size_t index, const py::Ref& fallback) {
  return args.given(index) && args[index] != Py_None ? args[index] : fallback.get();
}

const py::Signature init_signature("SiteClient", "self, session=, profile_path=, *, cache_policy=, transport=");
py::Ref init(PyObject* module, const py::Arguments& args) {
  const State& state = py::state_of<State>(module);
  py::Ref headers = py::new_dict();
  if (PyDict_SetItemString(headers.get(), "User-Agent", state.user_agent.get()) < 0 ||
      PyDict_SetItemString(headers.get(), "Accept", state.html_accept.get()) < 0 ||
      PyDict_SetItemString(headers.get(), "Accept-Language", state.language.get()) < 0) {
    py::rethrow();
  }
  py::Ref keywords = py::keywords({{"url_resolver", state.site_url.get()},
                                   {"default_referer", state.vod_home.get()},
                                   {"headers", headers.get()},
                                   {"cache_policy", policy_or(args, 3, state.cache)},
                                   {"transport", policy_or(args, 4, state.transport)}});
  py::call(py::attr(state.http_client.get(), "__init__").get(),
           {args[0], args.given(1) ? args[1] : Py_None, args.given(2) ? args[2] : Py_None}, keywords.get());
  return py::none();
}

PyMethodDef init_method = py::function<init_signature, init>("__init__");

// class SiteClient(HttpClient) with the constructor above, bound to instances as a function defined in a
// class body is.
py::Ref make_site_client(PyObject* module, PyObject* base) {
  py::Ref name = py::attr(module, "__name__");
  py::Ref function = py::Ref::check(PyCFunction_NewEx(&init_method, module, name.get()));
  py::Ref constructor = py::Ref::check(PyInstanceMethod_New(function.get()));
  py::Ref namespace_ = py::keywords({{"__module__", name.get()},
                                     {"__qualname__", py::text("SiteClient").get()},
                                     {"__init__", constructor.get()}});
  py::Ref bases = py::tuple({base});
  return py::call(reinterpret_cast<PyObject*>(&PyType_Type), {py::text("SiteClient").get(), bases.get(), namespace_.get()});
}

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  state.http_client = module.add_imported(3, "shared.http", "HttpClient");
  state.html_accept = module.add_imported(1, "policy", "HTML_ACCEPT");
  state.language = module.add_imported(1, "policy", "LANGUAGE");
  state.user_agent = module.add_imported(1, "policy", "USER_AGENT");
  state.vod_home = module.add_imported(1, "policy", "VOD_HOME");
  state.site_url = module.add_imported(1, "policy", "site_url");
  state.cache = module.add_imported(1, "config", "CACHE");
  state.transport = module.add_imported(1, "config", "TRANSPORT");
  module.add("SiteClient", make_site_client(module.module, state.http_client.get()));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.http");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::http
