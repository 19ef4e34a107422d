/*
 * Covers the path of an update manifest from signed text to the summary shown for it, along with
 * the version and channel rules it relies on. verify_manifest gets a body and a signature text,
 * and the tests separate its refusals: a signature that cannot be decoded, one that does not
 * match, a body that cannot be read, and a wrong product or empty version. Bodies meant to fail in
 * the reader are correctly signed, so the signature cannot be what stops them.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "update_fixture.h"

namespace quorvant::updater {
namespace {

using testing::UpdateTest;

// Pieces compare as numbers, so 0.6.9 is below 0.6.54 because 9 < 54. Missing pieces count as 0,
// which makes 1.0 equal 1.0.0, and only a piece's leading digits count, so 2rc3 is 2. In 2.0.0+5
// the 5 is a further piece set against a missing one, hence the result 1.
TEST(CompareVersionsTest, OrdersByNumericPieces) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"0.7.0", "0.6.54", 1},
      {"1.0", "1.0.0", 0},
      {"1.0.0-beta", "1.0.0", 0},
      {"1.2rc3", "1.2", 0},
      {"2.0.0+5", "2.0.0", 1},
      {"", "0", 0},
      {"0.6.9", "0.6.54", -1},
      {"1..2", "1.0.2", 0},
      {".1", "0.1", 0},
      {"1.18446744073709551615", "1.18446744073709551614", 1},
      {"1.18446744073709551616", "1.0", 0},  // too large for 64 bits counts as 0
      {"v2", "1", -1},                       // no leading digit: 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, which catches a comparison that handles missing
    // or odd pieces on one side only.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(UpdateChannelTest, OnlyStableAndBeta) {
  EXPECT_TRUE(parse_update_channel("stable"));
  EXPECT_TRUE(parse_update_channel("beta"));
  // Names match exactly: case, a trailing blank and the empty string each lead to refusal.
  for (const char* bad : {"Stable", "BETA", "", "stable ", "nightly"})
    EXPECT_EQ(parse_update_channel(bad).error(), "Неизвестный канал обновлений") << bad;
}

class VerifyManifestTest : public UpdateTest {};

TEST_F(VerifyManifestTest, AcceptsSignedManifestWithExtraKeysAndAnyProductCase) {
  Json m = manifest("beta");
  m["product"] = "QUORVANT";
  m["future"] = Json{{"nested", {1, 2, 3}}, {"flag", true}};
  m["revoked"] = {"0.6.1", "0.6.2"};
  // The signature covers exact bytes, so the manifest is serialised once and the same string is
  // both signed and verified.
  std::string body = core::to_pretty(m);
  auto verified = verify_manifest(body, sign(body));  // the signature text ends in a line break
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->channel, "beta");
  EXPECT_EQ(verified->version, "0.7.0");
  EXPECT_EQ(verified->setup.size, 1000u);
  EXPECT_EQ(verified->download_page, "https://quorvant.app/download");
  EXPECT_EQ(verified->revoked, (std::vector<std::string>{"0.6.1", "0.6.2"}));
}

// Only the product and version are given; absent text fields become empty and the absent size
// becomes 0 instead of making the manifest unreadable.
TEST_F(VerifyManifestTest, MissingFieldsTakeDefaults) {
  std::string body = R"({"product":"quorvant","version":"1"})";
  auto verified = verify_manifest(body, sign(body));
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->channel, "");
  EXPECT_EQ(verified->setup.url, "");
  EXPECT_EQ(verified->setup.size, 0u);
}

TEST_F(VerifyManifestTest, RefusesDamagedOrForeignSignatures) {
  std::string body = core::to_compact(manifest("stable"));
  std::string sig = sign(body);
  // The signature text ends in a line break, which is cut off before the strict decoder sees it;
  // raw then holds the 64 signature bytes.
  auto raw = *core::base64_decode_canonical(sig.substr(0, sig.size() - 1));

  std::string tampered = body;
  // Turns 0.7.0 into 9.7.0. The body stays valid JSON of the same length and the signature stays
  // well formed, so only the mismatch can be reported.
  tampered[tampered.find("0.7.0")] = '9';
  EXPECT_EQ(verify_manifest(tampered, sig).error(), "Подпись файла обновлений не сошлась: файл подменён или повреждён");

  const std::string damaged = "Подпись файла обновлений повреждена";
  // 64 bytes end in "==": the character before carries 4 unused bits, which must be zero.
  std::string noncanonical = sig.substr(0, sig.size() - 1);
  ASSERT_TRUE(noncanonical.ends_with("=="));
  // The third character from the end is the last one carrying data. With its low 4 bits zero it is
  // A, Q, g or w, and adding 1 gives B, R, h or x: still in the alphabet, still the same bytes,
  // but not canonical.
  noncanonical[noncanonical.size() - 3] += 1;
  EXPECT_EQ(verify_manifest(body, noncanonical).error(), damaged);
  // One byte short and, on the next line, one byte too long: both are proper base64, so the length
  // check has to refuse them.
  EXPECT_EQ(verify_manifest(body, core::base64_encode(raw.substr(0, 63))).error(), damaged);
  EXPECT_EQ(verify_manifest(body, core::base64_encode(raw + "x")).error(), damaged);
  EXPECT_EQ(verify_manifest(body, "not base64!").error(), damaged);
  EXPECT_EQ(verify_manifest(body, "").error(), damaged);
  // Blanks and line breaks around the signature are tolerated, unlike any change inside it.
  EXPECT_TRUE(verify_manifest(body, "  \t" + sig + "\r\n"));
}

TEST_F(VerifyManifestTest, RefusesUnreadableBodiesWithTheReadersText) {
  struct Case {
    std::string body;
    std::string expected_start;
  } cases[] = {
      {R"({"product":"Quorvant","version":"1","setup":{"size":1.5}})",
       "Файл обновлений не читается: invalid type: floating point `1.5`, expected u64 at line 1, column"},
      {R"({"product":"Quorvant","version":"1","setup":{"size":-1}})",
       "Файл обновлений не читается: invalid value: integer `-1`, expected u64 at line 1, column"},
      {"{\"product\":\"Quorvant\",\n\"version\":\"1\",\n\"version\":\"2\"}",
       "Файл обновлений не читается: duplicate field `version` at line 3, column"},
      {R"({"product":"Quorvant","version":"1"} x)", "Файл обновлений не читается: "},
      {R"({"product":"Quorvant","version":7})",
       "Файл обновлений не читается: invalid type: integer `7`, expected a string at line 1, column"},
      {R"({"product":"Quorvant","version":"1","revoked":["a",2]})",
       "Файл обновлений не читается: invalid type: integer `2`, expected a string at line 1, column"},
      {"[1]", "Файл обновлений не читается: invalid type: sequence, expected struct Manifest"},
      {"{\"product\":\"Quorvant\",\"version\":\"1\",\"notes\":\"\xC3\x28\"}", "Файл обновлений не читается: "},
  };
  for (const auto& c : cases) {
    auto verified = verify_manifest(c.body, sign(c.body));
    ASSERT_FALSE(verified) << c.body;
    EXPECT_TRUE(verified.error().starts_with(c.expected_start)) << verified.error();
  }
}

// A name that merely begins with the product's is refused, and an empty version gets the same
// message as a wrong or missing product.
TEST_F(VerifyManifestTest, RequiresTheProductAndAVersion) {
  for (const char* body : {R"({"product":"QuorvantX","version":"1"})", R"({"product":"Quorvant","version":""})",
                           R"({"version":"1"})"})
    EXPECT_EQ(verify_manifest(body, sign(body)).error(), "Файл обновлений не от Quorvant") << body;
}

// The manifest is filled in by hand, so no signature is involved. Its version equals the running
// one, which gives cmp 0, and comparing compact text fixes the key order as well as the values.
TEST(UpdateInfoTest, SummarisesTheManifestInOrder) {
  Manifest m;
  m.channel = "stable";
  m.version = "0.6.54";
  m.date = "2025";
  m.setup.size = 42;
  m.notes = "https://n";
  m.download_page = "https://d";
  Json info = build_update_info(m, "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(core::to_compact(info),
            R"({"channel":"stable","version":"0.6.54","current":"0.6.54","cmp":0,"date":"2025","size":42,)"
            R"("notes":"https://n","downloadPage":"https://d","checked":"2025-01-01T00:00:00+00:00"})");
}

}  // namespace
}  // namespace quorvant::updater
