#include "engine/error.h"

namespace pelmora::engine {

// Out of line, so the error types' vtables live in one object file.
Error::~Error() = default;

}  // namespace pelmora::engine
