// CacheAdapter: the player client's view of the source's catalogue cache. Its entries are JSON values kept
// under keys of their own ("player:" and the caller's key), so they never meet the catalogue's records; with
// no cache every read misses and every write is dropped.
#include <string>

#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::streams::cache {

namespace {

struct Adapter {};
using Self = py::Instance<Adapter>;

const py::Signature init_signature("CacheAdapter", "*, cache=");
void init(Self& self, const py::Arguments& args) {
  py::set_attr(self.object(), "cache", args.given(0) ? args[0] : Py_None);
}

py::Ref player_key(PyObject* key) { return py::text("player:" + py::utf8_keeping_surrogates(key)); }

const py::Signature get_signature("get", "key");
py::Ref get(Self& self, const py::Arguments& args) {
  py::Ref cache = py::attr(self.object(), "cache");
  if (cache.is(Py_None)) return py::none();
  return py::call_method(cache.get(), "get_json", {player_key(args[0]).get()});
}

const py::Signature set_signature("set", "key, value");
py::Ref set(Self& self, const py::Arguments& args) {
  py::Ref cache = py::attr(self.object(), "cache");
  if (!cache.is(Py_None)) py::call_method(cache.get(), "set_json", {player_key(args[0]).get(), args[1]});
  return py::none();
}

PyMethodDef methods[] = {
    py::method<Adapter, get_signature, get>("get"),
    py::method<Adapter, set_signature, set>("set"),
    {},
};

void body(py::ModuleBody<py::NoState>& module) {
  module.add("CacheAdapter",
             py::TypeSpec<Adapter>("resources.lib.sources.providers.primary.streams.cache.CacheAdapter", true)
                 .slot(Py_tp_init, py::initializer<Adapter, init_signature, init>())
                 .methods(methods)
                 .create(module.module));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<py::NoState, body>("resources.lib.sources.providers.primary.streams.cache");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::streams::cache
