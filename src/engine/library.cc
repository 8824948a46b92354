#include "engine/library.h"

#include <dlfcn.h>

namespace pelmora::engine {

void* load_library(const char* soname) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = dlerror();
    throw Error(std::string(soname) + " could not be loaded: " + (reason ? reason : "unknown reason"));
  }
  return library;
}

void* library_symbol(void* library, const char* soname, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) throw Error(std::string(soname) + " lacks " + name);
  return symbol;
}

}  // namespace pelmora::engine
