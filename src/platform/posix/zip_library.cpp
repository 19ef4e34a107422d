/*
 * Loads libzip at run time and fills a ZipApi table with its functions, so callers reach the
 * library through pointers. zip_api keeps one shared result for the process, while
 * open_zip_library loads whatever file it is given.
 */
#include "platform/zip_library.h"

#include "platform/posix/shared_object.h"

namespace quorvant::platform {
namespace {

// The soname of the libzip ABI that zip.h describes.
constexpr const char* ZIP_LIBRARY = "libzip.so.4";

}  // namespace

std::expected<ZipApi, std::string> open_zip_library(const std::string& file) {
  auto library = posix::open_shared_object(file);
  if (!library) return std::unexpected(posix::library_error("ZIP", file, library.error()));
  ZipApi api{};
  posix::FunctionBinder need(*library);
  need("zip_source_buffer_create", api.source_buffer_create);
  need("zip_source_free", api.source_free);
  need("zip_open_from_source", api.open_from_source);
  need("zip_discard", api.discard);
  need("zip_get_num_entries", api.get_num_entries);
  need("zip_get_name", api.get_name);
  need("zip_name_locate", api.name_locate);
  need("zip_stat_index", api.stat_index);
  need("zip_fopen_index", api.fopen_index);
  need("zip_fread", api.fread);
  need("zip_fclose", api.fclose);
  need("zip_file_get_error", api.file_get_error);
  need("zip_strerror", api.strerror);
  need("zip_error_init", api.error_init);
  need("zip_error_fini", api.error_fini);
  need("zip_error_strerror", api.error_strerror);
  // Checked once after all the lookups: a single absent function rejects the whole library, so a
  // partly filled table is not returned.
  if (need.missing()) return std::unexpected(posix::library_error("ZIP", file, std::string("нет функции ") + need.missing()));
  return api;
}

const std::expected<ZipApi, std::string>& zip_api() {
  // Initialised on the first call, with concurrent callers waiting for it. A failure is kept too,
  // so later calls return the same error without another attempt to load.
  static const std::expected<ZipApi, std::string> api = open_zip_library(ZIP_LIBRARY);
  return api;
}

}  // namespace quorvant::platform
