// How every engine reports failure: by throwing a subclass of engine::Error. The module layer catches them
// at its boundary and maps each kind to the Python exception its contract names.
#pragma once

#include <stdexcept>
#include <string>

namespace pelmora::engine {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~Error() override;
};

// Bad input given by the caller (a malformed value, an out-of-range argument).
class InvalidArgument : public Error {
 public:
  using Error::Error;
};

// A bound the engine enforces was reached (size, depth, match limit).
class LimitExceeded : public Error {
 public:
  using Error::Error;
};

}  // namespace pelmora::engine
