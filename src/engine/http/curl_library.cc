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
  CURLcode (*init)(long) = nullptr;
  curl_version_info_data* (*version_info)(CURLversion) = nullptr;
  CurlLibrary curl{};
  try {
    library = load_library(kSoname);
    bind_symbol(library, kSoname, "curl_global_init", init);
    bind_symbol(library, kSoname, "curl_version_info", version_info);
    bind_symbol(library, kSoname, "curl_easy_init", curl.easy_init);
    bind_symbol(library, kSoname, "curl_easy_setopt", curl.easy_setopt);
    bind_symbol(library, kSoname, "curl_easy_getinfo", curl.easy_getinfo);
    bind_symbol(library, kSoname, "curl_easy_pause", curl.easy_pause);
    bind_symbol(library, kSoname, "curl_easy_reset", curl.easy_reset);
    bind_symbol(library, kSoname, "curl_easy_cleanup", curl.easy_cleanup);
    bind_symbol(library, kSoname, "curl_easy_strerror", curl.easy_strerror);
    bind_symbol(library, kSoname, "curl_multi_init", curl.multi_init);
    bind_symbol(library, kSoname, "curl_multi_add_handle", curl.multi_add_handle);
    bind_symbol(library, kSoname, "curl_multi_remove_handle", curl.multi_remove_handle);
    bind_symbol(library, kSoname, "curl_multi_perform", curl.multi_perform);
    bind_symbol(library, kSoname, "curl_multi_poll", curl.multi_poll);
    bind_symbol(library, kSoname, "curl_multi_info_read", curl.multi_info_read);
    bind_symbol(library, kSoname, "curl_multi_cleanup", curl.multi_cleanup);
    bind_symbol(library, kSoname, "curl_multi_strerror", curl.multi_strerror);
    bind_symbol(library, kSoname, "curl_slist_append", curl.slist_append);
    bind_symbol(library, kSoname, "curl_slist_free_all", curl.slist_free_all);
  } catch (const Error& error) {
    throw HttpError(ErrorKind::Other, error.what());
  }
  if (global_init(init, version_info(CURLVERSION_NOW)) != CURLE_OK)
    throw HttpError(ErrorKind::Other, "libcurl failed to start");
  return curl;
}

}  // namespace

CURLcode global_init(CURLcode (*init)(long), const curl_version_info_data* version) {
  if (version && (version->features & CURL_VERSION_THREADSAFE)) return init(CURL_GLOBAL_DEFAULT);
  static std::mutex serial;
  std::lock_guard lock(serial);
  return init(CURL_GLOBAL_DEFAULT);
}

// A failed load is retried by the next transfer.
const CurlLibrary& curl_library() { return loaded_once<CurlLibrary, load>(); }

}  // namespace pelmora::engine::http
