// Releases the interpreter lock around blocking work (transfers, database busy waits, sleeps): all of
// Kodi's interpreters share one lock, so holding it while blocked would stall every other request.
// The body must not touch any Python object; never hold a C++ mutex while the lock is being taken back.
//
// A thread that takes the lock back while the interpreter finalizes is ended by the interpreter with a forced
// unwind (pthread_exit). Such a thread is parked instead, where the unwind is first seen in our frames: the
// unwind would run the destructors of references without the lock, and the noexcept frames between it and
// the interpreter (destructors, guard) cannot let it pass without ending the process.
#pragma once

#include <cxxabi.h>

#include <utility>

#include "py/ref.h"

namespace pelmora::py {

// Blocks the calling thread for good (until the process exits), touching nothing.
[[noreturn]] void park_thread() noexcept;

class ReleasedGil {
 public:
  ReleasedGil() noexcept : state_(PyEval_SaveThread()) {}
  ~ReleasedGil() {
    try {
      PyEval_RestoreThread(state_);
    } catch (abi::__forced_unwind&) {
      park_thread();
    }
  }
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
