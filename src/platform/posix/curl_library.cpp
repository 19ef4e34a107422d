/*
 * Loads libcurl at run time and fills a table of function pointers, so callers reach the library
 * through CurlApi rather than by linking to it. open_curl binds the functions, runs the global
 * initialisation and returns the table or an error text; curl_api does this once for the default
 * library and shares the result.
 */
#include "platform/curl_library.h"

#include "platform/posix/shared_object.h"

namespace quorvant::platform {
namespace {

// The soname of the libcurl ABI that curl.h describes.
constexpr const char* CURL_LIBRARY = "libcurl.so.4";

}  // namespace

std::expected<CurlApi, std::string> open_curl(const std::string& file) {
  // Loaded for the life of the process: its handles and global state are never torn down.
  auto library = posix::open_shared_object(file);
  if (!library) return std::unexpected(posix::library_error("HTTP", file, library.error()));
  CurlApi api{};
  // Kept out of the table because the initialisation is run right here, before the caller gets any
  // other function.
  decltype(&::curl_global_init) global_init = nullptr;
  posix::FunctionBinder need(*library);
  need("curl_global_init", global_init);
  need("curl_easy_init", api.easy_init);
  need("curl_easy_cleanup", api.easy_cleanup);
  need("curl_easy_setopt", api.easy_setopt);
  need("curl_easy_perform", api.easy_perform);
  need("curl_easy_getinfo", api.easy_getinfo);
  need("curl_easy_strerror", api.easy_strerror);
  need("curl_url", api.url);
  need("curl_url_cleanup", api.url_cleanup);
  need("curl_url_set", api.url_set);
  need("curl_url_get", api.url_get);
  need("curl_free", api.free);
  // Has to precede the call below, since global_init starts out null and depends on its lookup.
  if (need.missing()) return std::unexpected(posix::library_error("HTTP", file, std::string("нет функции ") + need.missing()));
  if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return std::unexpected(posix::library_error("HTTP", file, "ошибка инициализации " + std::to_string(static_cast<int>(code))));
  return api;
}

const std::expected<CurlApi, std::string>& curl_api() {
  // The first call decides for the whole process: a failure is kept like a success, and later
  // calls return the same error without another attempt.
  static const std::expected<CurlApi, std::string> api = open_curl(CURL_LIBRARY);
  return api;
}

}  // namespace quorvant::platform
