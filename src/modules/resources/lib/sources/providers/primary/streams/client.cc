// PlayerExtractor: the player client. refresh(page_url) fetches the player page anew through the site's
// session and returns its source groups (see the pages module). The page address and every redirect pass
// the site-link rule; requests carry the identity's user agent and headers and its referrer (the catalogue
// home when empty), the provider's transport limits with the given TLS switch, and one total deadline, the
// extraction policy's time-out. Transient failures (the retry module's rule) are tried again up to the
// policy's attempts, after its delay; every other failure reaches the caller unchanged.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/http/url.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/error.h"
#include "py/gil.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::streams::client {

namespace {

constexpr const char* kOutOfTime = "Player page extraction ran out of time";

struct State {
  py::Ref http_client, transport_policy, transport, extraction, site_url, vod_home, live_path, read_sources,
      is_transient, extraction_error;
  auto refs() {
    return std::tie(http_client, transport_policy, transport, extraction, site_url, vod_home, live_path,
                    read_sources, is_transient, extraction_error);
  }
};

struct Extractor {};
using Self = py::Instance<Extractor>;

const State& state_of(Self& self) { return py::state_of<State>(self.module); }

const py::Signature init_signature("PlayerExtractor", "session, profile, *, adapter=, verify_ssl=, extraction=");
void init(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  PyObject* object = self.object();
  py::set_attr(object, "session", args[0]);
  py::set_attr(object, "profile", args[1]);
  py::set_attr(object, "adapter", args.given(2) ? args[2] : Py_None);
  py::set_attr(object, "verify_ssl", args.given(3) ? args[3] : Py_None);
  py::set_attr(object, "extraction", args.given(4) && args[4] != Py_None ? args[4] : state.extraction.get());
}

// The site's HTTP client for one refresh: the shared session, the identity's headers and referrer, and the
// provider's transport limits with this extractor's TLS switch.
py::Ref page_client(const State& state, PyObject* object) {
  py::Ref profile = py::attr(object, "profile");
  py::Ref headers = py::new_dict();
  py::set_item(headers.get(), py::text("User-Agent").get(), py::attr(profile.get(), "user_agent").get());
  if (PyDict_Update(headers.get(), py::dict_of(py::attr(profile.get(), "headers").get()).get()) < 0) py::rethrow();
  py::Ref referrer = py::attr(profile.get(), "referrer");
  py::Ref verify = py::attr(object, "verify_ssl");
  PyObject* transport = state.transport.get();
  py::Ref limits = py::keywords({{"timeout", py::attr(transport, "timeout").get()},
                                 {"verify_ssl", verify.is(Py_None) ? py::attr(transport, "verify_ssl").get() : verify.get()},
                                 {"max_redirects", py::attr(transport, "max_redirects").get()},
                                 {"max_body_bytes", py::attr(transport, "max_body_bytes").get()}});
  py::Ref keywords = py::keywords({{"url_resolver", state.site_url.get()},
                                   {"default_referer", py::truthy(referrer.get()) ? referrer.get() : state.vod_home.get()},
                                   {"headers", headers.get()},
                                   {"transport", py::call(state.transport_policy.get(), {}, limits.get()).get()}});
  return py::call(state.http_client.get(), {py::attr(object, "session").get()}, keywords.get());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const py::Signature refresh_signature("refresh", "page_url");
py::Ref refresh(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  py::Ref url = py::call(state.site_url.get(), {args[0]});
  // site_url gave an address that splits; its path decides whether the page is the live player.
  bool live = engine::http::urlsplit(py::utf8_keeping_surrogates(url.get())).path ==
              py::utf8_keeping_surrogates(state.live_path.get());

  py::Ref extraction = py::attr(self.object(), "extraction");
  long attempts = std::max(py::to_long(py::attr(extraction.get(), "attempts").get()), 1L);
  double deadline = py::to_double(py::attr(extraction.get(), "timeout").get());
  double delay = py::to_double(py::attr(extraction.get(), "retry_delay").get());
  py::Ref client = page_client(state, self.object());
  auto start = std::chrono::steady_clock::now();
  py::Ref body;
  for (long attempt = 1; !body; ++attempt) {
    try {
      py::Ref remaining = py::real(std::max(deadline - seconds_since(start), 1e-6));
      py::Ref keywords = py::keywords({{"deadline", remaining.get()}});
      body = py::call_method(client.get(), "get", {url.get()}, keywords.get());
    } catch (const py::Error& failure) {
      if (attempt >= attempts || !py::truthy(py::call(state.is_transient.get(), {failure.exception()}).get())) throw;
      if (seconds_since(start) + delay >= deadline) py::raise_from(state.extraction_error.get(), kOutOfTime, failure);
      py::without_gil([&] { std::this_thread::sleep_for(std::chrono::duration<double>(delay)); });
    }
  }
  return py::call(state.read_sources.get(), {body.get(), url.get(), py::boolean(live).get()});
}

PyMethodDef methods[] = {
    py::method<Extractor, refresh_signature, refresh>("refresh"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  PyObject* self = module.module;
  state.http_client = py::import_relative(self, 4, "shared.http", "HttpClient");
  state.transport_policy = py::import_relative(self, 4, "shared.policies", "TransportPolicy");
  state.transport = py::import_relative(self, 2, "config", "TRANSPORT");
  state.extraction = py::import_relative(self, 2, "config", "EXTRACTION");
  state.site_url = py::import_relative(self, 2, "policy", "site_url");
  state.vod_home = py::import_relative(self, 2, "policy", "VOD_HOME");
  state.live_path = py::import_relative(self, 2, "policy", "LIVE_PLAYER_PATH");
  state.read_sources = py::import_relative(self, 1, "pages", "read_sources");
  state.is_transient = py::import_relative(self, 1, "retry", "is_transient");
  state.extraction_error = py::import_relative(self, 1, "errors", "ExtractionError");
  module.add("PlayerExtractor", py::TypeSpec<Extractor>("resources.lib.sources.providers.primary.streams.client.PlayerExtractor", true)
                                    .slot(Py_tp_init, py::initializer<Extractor, init_signature, init>())
                                    .methods(methods)
                                    .create(self));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.streams.client");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::streams::client
