// libcurl, loaded when the first HTTP request needs it rather than when the
// program starts: it brings dozens of shared libraries whose loading would
// otherwise hold up the answer to the client's first message.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace qel::http::detail {

struct CurlApi {
  CURLcode (*global_init)(long);
  const char* (*easy_strerror)(CURLcode);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_socket_action)(CURLM*, curl_socket_t, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  const char* (*url_strerror)(CURLUcode);
  void (*free)(void*);
};

// Loads libcurl and runs its global set-up, once for the process; later
// calls give the same table. The loader's or libcurl's reason when that
// fails. Safe to call from any thread.
std::expected<const CurlApi*, std::string> curl_api();

// As above, from a library of that name: for tests of the failure.
std::expected<const CurlApi*, std::string> load_curl_api(const char* library);

}  // namespace qel::http::detail
