// libcurl, loaded when the first transfer needs it. Loading it with its thirty dependent libraries costs
// more than the interpreter start of a request, and most directory requests are served from the cache
// without any transfer, so the add-on does not link it.
#pragma once

#include <curl/curl.h>

namespace pelmora::engine::http {

struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_pause)(CURL*, int);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  const char* (*multi_strerror)(CURLMcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The loaded and initialised library; throws HttpError (Other) when it cannot be loaded. Safe to call from
// any thread.
const CurlLibrary& curl_library();

// Runs libcurl's global initialisation. A libcurl that reports CURL_VERSION_THREADSAFE initialises safely
// beside other threads; an older or differently built one does not, and its initialisation then runs under
// a lock held across every call of this function (the most this library can serialise).
CURLcode global_init(CURLcode (*init)(long), const curl_version_info_data* version);

}  // namespace pelmora::engine::http
