// libcurl, the HTTP client and URL parser, opened the first time it is used instead of at every
// start: most runs of the program make no request, and the library with what it needs is the
// largest share of what the dynamic loader maps. On Windows the library is part of the program.
#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>

namespace quorvant::platform {

// The functions of libcurl the program calls, by the names of curl.h without "curl_".
struct CurlApi {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The library's functions, opened and globally initialised once for the process (thread-safe).
// Error (the same on every call): "не удалось загрузить библиотеку HTTP (<file>): <reason>".
const std::expected<CurlApi, std::string>& curl_api();

// The functions of the library file `file`, opened and initialised now; what curl_api() does
// with the system's libcurl, for a file of the caller's choosing.
std::expected<CurlApi, std::string> open_curl(const std::string& file);

}  // namespace quorvant::platform
