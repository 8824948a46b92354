#include "engine/site/retry.h"

namespace pelmora::engine::site {

bool transient_failure(FetchFailure failure, long status) {
  switch (failure) {
    case FetchFailure::kConnection:
    case FetchFailure::kTimeout:
      return true;
    case FetchFailure::kStatus:
      return status == 429 || (status >= 500 && status <= 599);
    case FetchFailure::kTls:
    case FetchFailure::kOther:
      break;
  }
  return false;
}

}  // namespace pelmora::engine::site
