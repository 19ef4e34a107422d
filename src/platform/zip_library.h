// libzip, opened the first time an archive is read instead of at every start: most runs of the
// program and of the stand-ins read none, and the library brings the shared crypto library,
// which the program otherwise carries itself. On Windows the library is part of the program.
#pragma once

#include <expected>
#include <string>

#include <zip.h>

namespace quorvant::platform {

// The functions of libzip the program calls, by the names of zip.h without "zip_".
struct ZipApi {
  decltype(&::zip_source_buffer_create) source_buffer_create;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_discard) discard;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_name_locate) name_locate;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_get_error) file_get_error;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_strerror) error_strerror;
};

// The library's functions, opened once for the process (thread-safe). Error (the same on every
// call): "не удалось загрузить библиотеку ZIP (<file>): <reason>".
const std::expected<ZipApi, std::string>& zip_api();

// The functions of the library file `file`, opened now; what zip_api() does with the system's
// libzip, for a file of the caller's choosing.
std::expected<ZipApi, std::string> open_zip_library(const std::string& file);

}  // namespace quorvant::platform
