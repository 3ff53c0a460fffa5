/*
 * Opens libcurl at run time, binds each entry point the client calls into one CurlApi table by
 * symbol name, and runs libcurl's global set-up before handing the table out. curl_api wraps this
 * in std::call_once, so the first caller pays the cost and every later caller, on any thread, gets
 * the same table or the same failure text.
 */
#include "curl_api.hpp"

#include <dlfcn.h>

#include <mutex>

namespace qel::http::detail {

std::expected<const CurlApi*, std::string> load_curl_api(const char* library) {
  void* lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(std::string(why ? why : "cannot load libcurl"));
  }
  auto* api = new CurlApi{};  // lives as long as the process, as the library does
  std::string missing;
  // Only the first missing name is kept for the error text, but binding goes on, so every field is
  // assigned, null where the symbol is absent.
  auto bind = [&](auto& field, const char* name) {
    void* p = ::dlsym(lib, name);
    if (p == nullptr && missing.empty()) missing = name;
    field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(p);
  };
  bind(api->global_init, "curl_global_init");
  bind(api->easy_strerror, "curl_easy_strerror");
  bind(api->easy_init, "curl_easy_init");
  bind(api->easy_cleanup, "curl_easy_cleanup");
  bind(api->easy_reset, "curl_easy_reset");
  bind(api->easy_setopt, "curl_easy_setopt");
  bind(api->easy_getinfo, "curl_easy_getinfo");
  bind(api->multi_init, "curl_multi_init");
  bind(api->multi_cleanup, "curl_multi_cleanup");
  bind(api->multi_setopt, "curl_multi_setopt");
  bind(api->multi_add_handle, "curl_multi_add_handle");
  bind(api->multi_remove_handle, "curl_multi_remove_handle");
  bind(api->multi_socket_action, "curl_multi_socket_action");
  bind(api->multi_info_read, "curl_multi_info_read");
  bind(api->slist_append, "curl_slist_append");
  bind(api->slist_free_all, "curl_slist_free_all");
  bind(api->url, "curl_url");
  bind(api->url_cleanup, "curl_url_cleanup");
  bind(api->url_set, "curl_url_set");
  bind(api->url_get, "curl_url_get");
  bind(api->url_strerror, "curl_url_strerror");
  bind(api->free, "curl_free");
  // Example: "libcurl.so.4: no symbol curl_url" when that one entry point is absent.
  if (!missing.empty()) {
    delete api;
    ::dlclose(lib);
    return std::unexpected(std::string(library) + ": no symbol " + missing);
  }
  // Global set-up runs here, before any handle is made; its failure carries libcurl's own text for
  // the code.
  if (CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    std::string why = api->easy_strerror(rc);
    delete api;
    return std::unexpected(why);
  }
  return api;
}

std::expected<const CurlApi*, std::string> curl_api() {
  static std::once_flag once;
  static std::expected<const CurlApi*, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] { loaded = load_curl_api("libcurl.so.4"); });
  return loaded;
}

}  // namespace qel::http::detail
