// The content site's rules for the other modules of the primary provider, on Python values: the site-link
// rule and the adult-content test with this build's two base addresses (build settings, as the
// configuration module's PROFILE holds them).
#pragma once

#include <string>

#include "engine/site/policy.h"
#include "py/ref.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::policy {

// The site's rules and constants (VOD_HOME, TV_HOME, host sets) of this build. Throws InvalidArgument when
// a base address of the build has no host.
const engine::site::SiteRules& site_rules();

// site_url(value, base): value is any object (only a str can pass); base is a str, or a false value for none,
// or null for VOD_HOME. Returns the address as a str; raises ValueError with the rule's text, TypeError for a
// base that is neither a str nor false.
py::Ref site_url(PyObject* value, PyObject* base = nullptr);

// The same address, or None where site_url raises its ValueError (no exception is made for a refusal).
py::Ref allowed_address(PyObject* value, PyObject* base = nullptr);

// is_adult(value): the adult-content test of str(value).
bool is_adult(PyObject* value);

// The matching key of a value (channel names, search texts): its comparison form with punctuation made
// blanks.
std::string search_key(PyObject* value);

// The fields of a catalogue service (navigation, search) made from a repository, a page presenter and a
// catalogue policy: policy, PAGE_SIZE (the policy's page_size), repository, pages and base_url (the
// repository's).
void set_service_fields(PyObject* service, PyObject* repository, PyObject* pages, PyObject* policy);

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::policy
