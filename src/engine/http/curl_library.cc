#include "engine/http/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "engine/http/errors.h"

namespace pelmora::engine::http {

namespace {

template <class Function>
void bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (!function) throw HttpError(ErrorKind::Other, std::string("libcurl lacks ") + name);
}

CurlLibrary load() {
  // The library stays loaded for the life of the process, as a linked one would.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) throw HttpError(ErrorKind::Other, std::string("libcurl could not be loaded: ") + dlerror());
  CURLcode (*global_init)(long) = nullptr;
  bind(library, "curl_global_init", global_init);
  CurlLibrary curl{};
  bind(library, "curl_easy_init", curl.easy_init);
  bind(library, "curl_easy_setopt", curl.easy_setopt);
  bind(library, "curl_easy_perform", curl.easy_perform);
  bind(library, "curl_easy_getinfo", curl.easy_getinfo);
  bind(library, "curl_easy_reset", curl.easy_reset);
  bind(library, "curl_easy_cleanup", curl.easy_cleanup);
  bind(library, "curl_easy_strerror", curl.easy_strerror);
  bind(library, "curl_slist_append", curl.slist_append);
  bind(library, "curl_slist_free_all", curl.slist_free_all);
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError(ErrorKind::Other, "libcurl failed to start");
  return curl;
}

}  // namespace

const CurlLibrary& curl_library() {
  // A failed load is retried by the next transfer (call_once runs again after an exception).
  static std::once_flag once;
  static CurlLibrary library;
  std::call_once(once, [] { library = load(); });
  return library;
}

}  // namespace pelmora::engine::http
