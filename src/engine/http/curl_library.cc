#include "engine/http/curl_library.h"

#include <mutex>
#include <string>

#include "engine/http/errors.h"
#include "engine/library.h"

namespace pelmora::engine::http {

namespace {

constexpr const char* kSoname = "libcurl.so.4";

CurlLibrary load() {
  void* library = nullptr;
  CURLcode (*global_init)(long) = nullptr;
  CurlLibrary curl{};
  try {
    library = load_library(kSoname);
    bind_symbol(library, kSoname, "curl_global_init", global_init);
    bind_symbol(library, kSoname, "curl_easy_init", curl.easy_init);
    bind_symbol(library, kSoname, "curl_easy_setopt", curl.easy_setopt);
    bind_symbol(library, kSoname, "curl_easy_perform", curl.easy_perform);
    bind_symbol(library, kSoname, "curl_easy_getinfo", curl.easy_getinfo);
    bind_symbol(library, kSoname, "curl_easy_reset", curl.easy_reset);
    bind_symbol(library, kSoname, "curl_easy_cleanup", curl.easy_cleanup);
    bind_symbol(library, kSoname, "curl_easy_strerror", curl.easy_strerror);
    bind_symbol(library, kSoname, "curl_slist_append", curl.slist_append);
    bind_symbol(library, kSoname, "curl_slist_free_all", curl.slist_free_all);
  } catch (const Error& error) {
    throw HttpError(ErrorKind::Other, error.what());
  }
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
