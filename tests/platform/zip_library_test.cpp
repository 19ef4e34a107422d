#include "platform/zip_library.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvant::platform {
namespace {

// Opened on first use, the library reads an archive: the smallest one, its end record alone.
TEST(ZipLibraryTest, OpensTheSystemLibraryOnFirstUse) {
  const auto& api = zip_api();
  ASSERT_TRUE(api.has_value()) << api.error();
  EXPECT_EQ(&api, &zip_api());

  const std::string empty_archive = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t error;
  api->error_init(&error);
  zip_source_t* source = api->source_buffer_create(empty_archive.data(), empty_archive.size(), 0, &error);
  ASSERT_NE(source, nullptr) << api->error_strerror(&error);
  zip_t* zip = api->open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr) << api->error_strerror(&error);
  EXPECT_EQ(api->get_num_entries(zip, 0), 0);
  EXPECT_EQ(api->name_locate(zip, "missing.txt", 0), -1);
  api->discard(zip);
  api->error_fini(&error);
}

// A file that is not there, and a library without libzip's functions: each names the file.
TEST(ZipLibraryTest, ALibraryThatCannotServeIsAnErrorNamingTheFile) {
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"libquorvant-no-such-zip-library.so.0", ""},
      {"libm.so.6", "нет функции zip_source_buffer_create"},
  };
  for (const auto& c : cases) {
    auto api = open_zip_library(c.file);
    ASSERT_FALSE(api.has_value()) << c.file;
    EXPECT_TRUE(api.error().starts_with("не удалось загрузить библиотеку ZIP (" + std::string(c.file) + "): "))
        << api.error();
    EXPECT_TRUE(api.error().ends_with(c.reason)) << api.error();
  }
}

}  // namespace
}  // namespace quorvant::platform
