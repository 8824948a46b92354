// libcurl, loaded when the first transfer needs it. Loading it with its thirty dependent libraries costs
// more than the interpreter start of a request, and most directory requests are served from the cache
// without any transfer, so the add-on does not link it.
#pragma once

#include <curl/curl.h>

namespace pelmora::engine::http {

struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The loaded and initialised library; throws HttpError (Other) when it cannot be loaded.
const CurlLibrary& curl_library();

}  // namespace pelmora::engine::http
