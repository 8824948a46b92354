// Libraries loaded at first use. A linked library is loaded with the interpreter's extension, that is by
// every request, service and update run, whether it needs the library or not; some cost more to load than
// the rest of a start. The engines that use them load them once, through LoadedOnce.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "engine/error.h"

namespace pelmora::engine {

// The library by its soname (it stays loaded for the life of the process, as a linked one would), or a
// thrown Error naming it.
void* load_library(const char* soname);

// The address of the library's symbol name, or a thrown Error naming it.
void* library_symbol(void* library, const char* soname, const char* name);

// Binds function (a pointer of the library function's own declared type) to the library's symbol name.
template <class Function>
void bind_symbol(void* library, const char* soname, const char* name, Function& function) {
  function = reinterpret_cast<Function>(library_symbol(library, soname, name));
}

// A library's bound functions, loaded by the first get and kept for the life of the process; a failed load
// throws to its caller and is tried again by the next. std::call_once is not used: an exception leaving it
// unwinds through the C library's pthread_once, whose cleanup frame the module's statically linked unwinder
// cannot pass (the process aborts).
template <class Functions>
class LoadedOnce {
 public:
  template <class Load>
  const Functions& get(Load&& load) {
    if (loaded_.load(std::memory_order_acquire)) return functions_;
    std::lock_guard lock(mutex_);
    if (!loaded_.load(std::memory_order_relaxed)) {
      functions_ = load();
      loaded_.store(true, std::memory_order_release);
    }
    return functions_;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> loaded_{false};
  Functions functions_{};
};

}  // namespace pelmora::engine
