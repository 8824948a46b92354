// The retry rule of the site's page fetches: which failures are worth another attempt. Stateless; any
// thread; never fails.
#pragma once

namespace pelmora::engine::site {

// What ended one fetch, as far as the rule cares. A TLS failure counts as kTls, not as kConnection.
enum class FetchFailure { kConnection, kTimeout, kTls, kStatus, kOther };

// True for connection failures, time-outs and the answers of an overloaded or failing server (status 429
// and 500 to 599; status is read for kStatus only). A TLS failure, a refused address or any other status is
// not: the next attempt would meet it again.
bool transient_failure(FetchFailure failure, long status = 0);

}  // namespace pelmora::engine::site
