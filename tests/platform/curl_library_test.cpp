#include "platform/curl_library.h"

#include <gtest/gtest.h>

namespace quorvant::platform {
namespace {

// The library opened on first use serves both of its users: a URL goes through the parser and
// an easy handle is made and released.
TEST(CurlLibraryTest, OpensTheSystemLibraryOnFirstUse) {
  const auto& api = curl_api();
  ASSERT_TRUE(api.has_value()) << api.error();
  EXPECT_EQ(&api, &curl_api());

  CURLU* url = api->url();
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(api->url_set(url, CURLUPART_URL, "https://example.test:8443/a/b?c", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(api->url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "example.test");
  api->free(host);
  api->url_cleanup(url);

  CURL* easy = api->easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_STREQ(api->easy_strerror(CURLE_OK), "No error");
  api->easy_cleanup(easy);
}

TEST(CurlLibraryTest, AMissingLibraryIsAnErrorNamingTheFile) {
  auto api = open_curl("libquorvant-no-such-http-library.so.0");
  ASSERT_FALSE(api.has_value());
  EXPECT_TRUE(api.error().starts_with("не удалось загрузить библиотеку HTTP (libquorvant-no-such-http-library.so.0): "))
      << api.error();
}

}  // namespace
}  // namespace quorvant::platform
