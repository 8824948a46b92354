// The rules of the background service that need no interpreter: the visitor counter's site id, ping query
// and reply, and the two tests of whether the add-on is in use (its plugin path shown, its stream playing).
//
// Pure functions of their arguments; safe from any thread. ping_nonce reads the system's secure random source.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::engine::presence {

// Whether the whole id is 4 to 32 ASCII letters and digits ("[a-zA-Z0-9]{4,32}").
bool valid_counter_id(std::string_view id);

// The ping's query string: k, t, c, x, y, a, d, v and r in this order, form-encoded, with x the add-on's
// plugin address ("plugin://" + addon_id + "/") and r the given nonce.
std::string ping_query(std::string_view counter_id, std::string_view addon_id, int nonce);

// A number drawn uniformly from 1 to 9999 from the secure random source, anew for every ping.
int ping_nonce();

// The count digits of a reply script: group 1 of the first call WAU_r_c('<digits and commas>', '<id>'),
// with its commas removed, when that call names counter_id exactly; none when there is no call or the first
// one names another id. The digits are Python's \d (any decimal digit) and may be empty (only commas).
std::optional<std::string> reply_digits(std::string_view reply, std::string_view counter_id);

// Whether a container path shows the add-on: with its trailing "/" removed it is prefix, or prefix followed
// by "/" or "?". Exact and case-sensitive.
bool is_browsing(std::string_view folder, std::string_view prefix);

// Whether the playing address is the expected one: its part before the first "|" (the whole address when
// it has none) equals expected.
bool plays_expected(std::string_view playing, std::string_view expected);

}  // namespace pelmora::engine::presence
