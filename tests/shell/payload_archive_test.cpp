/*
 * Covers the in-memory side of payload unpacking: the path walk for entry names, name decoding, xz
 * decompression and extract_zip, which writes an archive into a folder. Archives are built with
 * StoredZipWriter, whose own name flag is checked through the zip library. The UnsafeEntry policy
 * decides whether a bad name fails the extraction or is passed over; damaged data fails under both
 * policies.
 */
#include "shell/payload_archive.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "platform/zip_library.h"
#include "stored_zip.h"
#include "support/test_machine.h"
#include "test_payload.h"

namespace quorvant::shell {
namespace {

namespace fs = std::filesystem;
using quorvant::tools::StoredZipWriter;

// Both slashes separate, and empty or "." parts vanish. ".." takes back one part: "a/../b" gives
// "b", but "a/../../x" climbs above the start and is refused. A drive, a leading slash, a UNC
// share or a device prefix is cut off and reported as `rooted`.
TEST(SafeEntryPath, WalksNamesWithWindowsRules) {
  struct Case {
    const char* name;
    const char* path;  // nullptr: unsafe
    bool rooted;
  };
  const Case cases[] = {
      {"hw/quorvant-hw.exe", "hw/quorvant-hw.exe", false},
      {"hw\\lib\\a.dll", "hw/lib/a.dll", false},
      {"./a/./b", "a/b", false},
      {"a//b", "a/b", false},
      {"a/../b", "b", false},
      {"../x", nullptr, false},
      {"a/../../x", nullptr, false},
      {"\\..\\x", nullptr, false},
      {"..", nullptr, false},
      {"a/..", nullptr, false},
      {"", nullptr, false},
      {"C:/x", "x", true},
      {"c:x", "x", true},
      {"/etc/passwd", "etc/passwd", true},
      {"\\Windows\\x", "Windows/x", true},
      {"\\\\server\\share\\x", "x", true},
      {"//server/share/x/y", "x/y", true},
      {"\\\\?\\C:\\x", "x", true},
      {"\\\\?\\UNC\\server\\share\\x", "x", true},
      {"\\\\.\\PhysicalDrive0\\x", "x", true},
      {"a/C:/b", nullptr, false},
  };
  for (const auto& c : cases) {
    auto safe = safe_entry_path(c.name);
    if (!c.path) {
      EXPECT_FALSE(safe) << c.name << " -> " << (safe ? safe->path : "");
      continue;
    }
    ASSERT_TRUE(safe) << c.name;
    EXPECT_EQ(safe->path, c.path) << c.name;
    EXPECT_EQ(safe->rooted, c.rooted) << c.name;
  }
  // The explicit length keeps the NUL in the name; a plain literal would end at "a".
  EXPECT_FALSE(safe_entry_path(std::string_view("a\0b", 3)));
}

TEST(EntryNameText, Utf8ElseCodePage437) {
  EXPECT_EQ(entry_name_text("Папка/файл.txt"), "Папка/файл.txt");
  // Bytes 0x80 and 0x81 cannot begin a UTF-8 character, so the name is read as code page 437,
  // where they are Ç and ü.
  EXPECT_EQ(entry_name_text("\x80\x81.txt"), "Çü.txt");
}

TEST(XzDecompress, RoundTripAndBrokenStreams) {
  std::string data(300000, 'q');
  // Every seventh byte changes, so the data is more than one long run.
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
  std::string xz = tools::xz_compress(data);
  EXPECT_EQ(xz_decompress(core::as_bytes(xz)).value(), data);

  std::string corrupt = xz;
  // Flipping bits in the middle leaves the header intact, so the stream is recognized and fails
  // later.
  corrupt[corrupt.size() / 2] ^= 0x55;
  EXPECT_FALSE(xz_decompress(core::as_bytes(corrupt)));
  EXPECT_EQ(xz_decompress(core::as_bytes("not xz at all")).error(), "xz: file format not recognized");
  EXPECT_FALSE(xz_decompress(core::as_bytes(xz.substr(0, xz.size() - 10))));
  // Bytes after a complete stream are an error and are not ignored.
  EXPECT_FALSE(xz_decompress(core::as_bytes(xz + "trailing")));
}

TEST(StoredZipWriter, FlagsNonAsciiNamesAsUtf8) {
  StoredZipWriter writer;
  writer.add("plain.txt", "a");
  writer.add("Папка/файл.txt", "b");
  std::string archive = writer.finish();
  const auto& api = quorvant::platform::zip_api();
  ASSERT_TRUE(api) << api.error();
  zip_error_t error;
  api->error_init(&error);
  // The zero means the library does not free the buffer, so `archive` must outlive `zip`.
  zip_source_t* source = api->source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = api->open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  // Strict decoding reads unflagged names as code page 437: only a flagged name comes back unchanged.
  EXPECT_STREQ(api->get_name(zip, 1, ZIP_FL_ENC_STRICT), "Папка/файл.txt");
  zip_stat_t stat;
  ASSERT_EQ(api->stat_index(zip, 1, 0, &stat), 0);
  EXPECT_EQ(stat.comp_method, ZIP_CM_STORE);
  // Closes the archive without writing; the opened archive owns `source`, which goes with it.
  api->discard(zip);
}

class ExtractZipTest : public quorvant::testing::MachineTest {
 protected:
  fs::path out() {
    fs::create_directories(temp_.path() / "out");
    return temp_.path() / "out";
  }
};

TEST_F(ExtractZipTest, WritesEveryEntryWithItsFolders) {
  StoredZipWriter writer;
  writer.add("tweaks/catalog.json", "{}");
  writer.add("tweaks/Приватность/Отключить телеметрию.bat", "@echo off\r\n");
  // The name is a raw 0x80 without the UTF-8 flag, and it lands on disk as "Ç.txt".
  writer.add_raw("tweaks/\x80.txt", "cp437", false);
  // The trailing slash makes this entry a folder, while the next one, equally empty, becomes a
  // file.
  writer.add("modules/security/", "");
  writer.add("empty.txt", "");
  fs::path dir = out();
  ASSERT_TRUE(extract_zip(writer.finish(), dir.string(), UnsafeEntry::fail));
  EXPECT_EQ(read_text(dir / "tweaks/catalog.json"), "{}");
  EXPECT_EQ(read_text(dir / "tweaks/Приватность/Отключить телеметрию.bat"), "@echo off\r\n");
  EXPECT_EQ(read_text(dir / "tweaks/Ç.txt"), "cp437");
  EXPECT_TRUE(fs::is_directory(dir / "modules/security"));
  EXPECT_TRUE(fs::is_regular_file(dir / "empty.txt"));
}

TEST_F(ExtractZipTest, HostileNamesFailTheWholeExtractionOrAreSkipped) {
  for (const char* hostile : {"../x", "C:/x", "\\..\\x", "/abs/x", "a/../../x"}) {
    StoredZipWriter writer;
    writer.add("good.txt", "good");
    writer.add(hostile, "evil");
    std::string archive = writer.finish();

    fs::path strict = temp_.path() / "strict";
    // Starts each name with an empty folder, so a file from the previous round cannot satisfy the
    // checks.
    fs::remove_all(strict);
    fs::create_directories(strict);
    auto failed = extract_zip(archive, strict.string(), UnsafeEntry::fail);
    ASSERT_FALSE(failed) << hostile;
    // The error names the offending entry.
    EXPECT_NE(failed.error().find(hostile), std::string::npos);

    fs::path lenient = temp_.path() / "lenient";
    fs::remove_all(lenient);
    fs::create_directories(lenient);
    ASSERT_TRUE(extract_zip(archive, lenient.string(), UnsafeEntry::skip)) << hostile;
    // Skipping concerns the one entry; its neighbour is still written.
    EXPECT_EQ(read_text(lenient / "good.txt"), "good");
    EXPECT_FALSE(fs::exists(temp_.path() / "x")) << hostile;
    EXPECT_FALSE(fs::exists(temp_.path() / "lenient" / ".." / "x")) << hostile;
  }
  // A rooted name that stays inside is taken below the folder by the lenient walk.
  StoredZipWriter writer;
  writer.add("C:/inside.txt", "in");
  fs::path lenient = out();
  ASSERT_TRUE(extract_zip(writer.finish(), lenient.string(), UnsafeEntry::skip));
  EXPECT_EQ(read_text(lenient / "inside.txt"), "in");
}

TEST_F(ExtractZipTest, CrcMismatchFailsWithTheReadersText) {
  StoredZipWriter writer;
  writer.add("a.txt", "first entry data");
  std::string archive = fixture::with_corrupted_data(writer.finish(), "first entry data");
  // The skip policy forgives names, not contents, so both policies give the same error.
  for (auto policy : {UnsafeEntry::fail, UnsafeEntry::skip}) {
    auto result = extract_zip(archive, out().string(), policy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "CRC error");
  }
}

TEST_F(ExtractZipTest, NotAZipArchive) {
  auto result = extract_zip("definitely not a zip", out().string(), UnsafeEntry::skip);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a zip archive");
}

}  // namespace
}  // namespace quorvant::shell
