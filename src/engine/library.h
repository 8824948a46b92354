// Libraries loaded at first use. A linked library is loaded with the interpreter's extension, that is by
// every request, service and update run, whether it needs the library or not; some cost more to load than
// the rest of a start. The engines that use them load them once, under std::call_once.
#pragma once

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

// The table of a library's functions that Load makes, made by the first call whose Load succeeds: a Load
// that throws passes the exception on and is tried again by the next call (call_once runs again after an
// exception).
template <class Table, Table (*Load)()>
const Table& loaded_once() {
  static std::once_flag once;
  static Table table;
  std::call_once(once, [] { table = Load(); });
  return table;
}

}  // namespace pelmora::engine
