// Releases the interpreter lock around blocking work (transfers, database busy waits, sleeps): all of
// Kodi's interpreters share one lock, so holding it while blocked would stall every other request.
// The body must not touch any Python object; never hold a C++ mutex while the lock is being taken back.
#pragma once

#include <utility>

#include "py/ref.h"

namespace pelmora::py {

class ReleasedGil {
 public:
  ReleasedGil() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleasedGil() { PyEval_RestoreThread(state_); }
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  PyThreadState* state_;
};

// Runs work without the interpreter lock and returns its result; exceptions pass through once the lock is
// held again.
template <class Work>
auto without_gil(Work&& work) {
  ReleasedGil released;
  return std::forward<Work>(work)();
}

}  // namespace pelmora::py
