// The five frozen policy records that carry a content source's tuning values. Every field has a default;
// CachePolicy and ExtractionPolicy check their values once all fields are set and refuse a record with a
// ValueError, the other three accept any values.
#include <cmath>

#include "modules/definitions.h"
#include "py/call.h"
#include "py/error.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/record.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources::shared::policies {

namespace {

struct State {
  py::Ref cache_policy, transport_policy, extraction_policy, catalog_policy, probe_policy;
  auto refs() { return std::tie(cache_policy, transport_policy, extraction_policy, catalog_policy, probe_policy); }
};

bool finite_and_nonnegative(PyObject* value) {
  double number = py::to_double(value);
  return std::isfinite(number) && number >= 0;
}

bool finite_and_positive(PyObject* value) {
  double number = py::to_double(value);
  return std::isfinite(number) && number > 0;
}

// An int that is not a bool, and at least 1.
bool positive_integer(PyObject* value) {
  if (PyBool_Check(value) || !PyLong_Check(value)) return false;
  return !py::compare(value, py::integer(1).get(), Py_LT);
}

PyObject* field(PyObject* fields, Py_ssize_t index) { return PyTuple_GET_ITEM(fields, index); }

// enabled, ttl, database_timeout
void check_cache_policy(PyObject* fields) {
  if (!PyBool_Check(field(fields, 0))) py::raise(PyExc_ValueError, "Cache enabled must be a boolean");
  if (!finite_and_nonnegative(field(fields, 1))) {
    py::raise(PyExc_ValueError, "Cache lifetime must be finite and nonnegative");
  }
  if (!finite_and_positive(field(fields, 2))) {
    py::raise(PyExc_ValueError, "Cache database timeout must be finite and positive");
  }
}

// attempts, get_attempts, session_attempts, timeout, retry_delay, get_retry_delay
void check_extraction_policy(PyObject* fields) {
  for (Py_ssize_t limit = 0; limit < 3; ++limit) {
    if (!positive_integer(field(fields, limit))) {
      py::raise(PyExc_ValueError, "Extraction attempt limits must be positive integers");
    }
  }
  if (!finite_and_positive(field(fields, 3))) py::raise(PyExc_ValueError, "Extraction timeout must be finite and positive");
  for (Py_ssize_t delay = 4; delay < 6; ++delay) {
    if (!finite_and_nonnegative(field(fields, delay))) {
      py::raise(PyExc_ValueError, "Retry delays must be finite and nonnegative");
    }
  }
}

const py::RecordType cache_policy("resources.lib.sources.shared.policies.CachePolicy",
                                  "enabled=, ttl=, database_timeout=", nullptr, &check_cache_policy);
const py::RecordType transport_policy("resources.lib.sources.shared.policies.TransportPolicy",
                                      "timeout=, verify_ssl=, max_redirects=, max_body_bytes=");
const py::RecordType extraction_policy(
    "resources.lib.sources.shared.policies.ExtractionPolicy",
    "attempts=, get_attempts=, session_attempts=, timeout=, retry_delay=, get_retry_delay=", nullptr,
    &check_extraction_policy);
const py::RecordType catalog_policy("resources.lib.sources.shared.policies.CatalogPolicy",
                                    "page_size=, max_query_length=, max_linked_catalogs=");
const py::RecordType probe_policy("resources.lib.sources.shared.policies.ProbePolicy",
                                  "size=, timeout=, preferred_sources=");

using py::integer;
py::Ref pair(long first, long second) { return py::tuple({integer(first).get(), integer(second).get()}); }

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  // Whole-number defaults of real-number fields are ints, so that the record's text form writes them
  // without a fraction.
  state.cache_policy =
      module.add_type("CachePolicy", cache_policy, {Py_False, integer(600).get(), integer(10).get()});
  state.transport_policy = module.add_type("TransportPolicy", transport_policy,
                                           {pair(10, 25).get(), Py_True, integer(6).get(), integer(8388608).get()});
  state.extraction_policy = module.add_type(
      "ExtractionPolicy", extraction_policy,
      {integer(3).get(), integer(2).get(), integer(2).get(), integer(30).get(), py::real(0.5).get(),
       py::real(0.2).get()});
  state.catalog_policy =
      module.add_type("CatalogPolicy", catalog_policy, {integer(12).get(), integer(200).get(), integer(20).get()});
  py::Ref preferred = py::Ref::check(PyTuple_Pack(4, py::text("direct-nocache").get(), py::text("direct-normal").get(),
                                                  py::text("direct-fhd").get(), py::text("direct-sd").get()));
  state.probe_policy =
      module.add_type("ProbePolicy", probe_policy, {integer(4096).get(), pair(5, 12).get(), preferred.get()});
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.shared.policies");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::policies
