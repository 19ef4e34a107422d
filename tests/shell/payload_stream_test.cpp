/*
 * Compares the streaming unpacker extract_xz_zip with the in-memory extract_zip. Both get the same
 * archive, one as xz and one as plain ZIP, and must agree on success, on the error text and on the
 * tree they write. Broken payloads are then checked one layer at a time: faults in the xz stream
 * give texts beginning with "xz: ", and faults in the ZIP inside give the ZIP reader's texts.
 */
#include "shell/payload_stream.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/bytes.h"

#include "stored_zip.h"
#include "support/test_machine.h"
#include "test_payload.h"

namespace quorvant::shell {
namespace {

namespace fs = std::filesystem;
using quorvant::tools::StoredZipWriter;

// Every file below `dir` with its contents; folders as "<path>/".
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Relative paths with forward slashes make trees from different folders comparable.
    std::string rel = fs::relative(e.path(), dir).generic_string();
    if (e.is_directory()) {
      // The slash keeps an empty folder apart from an empty file, as both map to an empty string.
      out[rel + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// Text that compresses a little, so that large entries span several windows and blocks.
std::string filler(size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The `i >> 9` term shifts the pattern by one every 512 bytes, so it does not simply repeat.
  // With seed 1, byte 0 is 7, and byte 512 is 15880 % 251 = 67, where it would be 66 without that
  // term.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 9)) % 251);
  return out;
}

class ExtractXzZipTest : public quorvant::testing::MachineTest {
 protected:
  fs::path fresh(const std::string& name) {
    fs::path dir = temp_.path() / name;
    // Emptied on each call, since the tests reuse the same names for every case and policy.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }
};

// The streaming unpacker writes what the in-memory extraction writes and fails where it fails.
TEST_F(ExtractXzZipTest, AgreesWithTheInMemoryExtraction) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  // The entry sizes run from nothing to 3 MiB. The hostile name sits between two good ones, which
  // shows whether the entries after it are still written.
  const Case cases[] = {
      {"empty archive", {}},
      {"names, folders and empty files",
       {{"tweaks/catalog.json", "{}"}, {"tweaks/Приватность/Отключить телеметрию.bat", "@echo off\r\n"},
        {"modules/security/", ""}, {"empty.txt", ""}, {"./a/./b/../c.txt", "c"}}},
      {"entries across windows and blocks",
       {{"big/one.bin", filler(3u << 20, 1)}, {"big/two.bin", filler(700000, 2)}, {"small.txt", "s"},
        {"big/three.bin", filler(1500000, 3)}}},
      {"hostile name", {{"good.txt", "good"}, {"../evil.txt", "evil"}, {"after.txt", "after"}}},
      {"rooted name", {{"C:/inside.txt", "in"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoredZipWriter writer;
    for (const auto& [name, data] : c.entries) writer.add(name, data);
    std::string zip = writer.finish();
    std::string xz = tools::xz_compress(zip);
    for (auto policy : {UnsafeEntry::fail, UnsafeEntry::skip}) {
      fs::path expected_dir = fresh("expected"), got_dir = fresh("got");
      auto expected = extract_zip(zip, expected_dir.string(), policy);
      auto got = extract_xz_zip(core::as_bytes(xz), got_dir.string(), policy);
      // Prints the error of whichever side failed, as the other has none to give.
      ASSERT_EQ(got.has_value(), expected.has_value()) << (got ? expected.error() : got.error());
      if (got) {
        // After a failure only the texts are compared, so the files left behind may differ.
        EXPECT_EQ(tree_of(got_dir), tree_of(expected_dir));
      } else {
        EXPECT_EQ(got.error(), expected.error());
      }
    }
  }
}

TEST_F(ExtractXzZipTest, BrokenPayloadsFailWithTheirOwnTexts) {
  StoredZipWriter writer;
  writer.add("a.txt", "first entry data");
  writer.add("b.txt", filler(200000, 4));
  std::string zip = writer.finish();
  std::string xz = tools::xz_compress(zip);

  std::string corrupt_xz = xz;
  // Damages the xz bytes themselves; the edits below change the ZIP before it is compressed, so
  // their xz stream stays valid.
  corrupt_xz[corrupt_xz.size() / 2] ^= 0x55;
  std::string deflated = zip;
  // The first local header starts at offset 0 and holds the method at offset 8.
  deflated[8] = 8;  // the first entry's method: deflate
  std::string miscounted = zip;
  // The end record is 22 bytes long without a comment, so 12 from the end is its offset 10, the
  // total count. It now says 3 for an archive of two entries.
  miscounted[miscounted.size() - 12] = 3;  // the end record's count of entries
  struct Case {
    const char* what;
    std::string xz;
    std::string error;  // empty: any xz text
  };
  const Case cases[] = {
      {"data that fails its CRC", tools::xz_compress(fixture::with_corrupted_data(zip, "first entry data")), "CRC error"},
      {"a compressed entry", tools::xz_compress(deflated), "Compression method not supported"},
      {"an end record that disagrees", tools::xz_compress(miscounted), "Not a zip archive"},
      {"no ZIP at all", tools::xz_compress("definitely not a zip"), "Not a zip archive"},
      {"a cut ZIP", tools::xz_compress(zip.substr(0, 100)), "Not a zip archive"},
      {"not xz", "not xz at all", "xz: file format not recognized"},
      {"damaged xz", corrupt_xz, ""},
      {"cut xz", xz.substr(0, xz.size() - 10), ""},
      {"bytes after the stream", xz + "trailing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = extract_xz_zip(core::as_bytes(c.xz), fresh("out").string(), UnsafeEntry::skip);
    ASSERT_FALSE(result);
    // Where damage is noticed depends on the decoder, so these cases fix the prefix and not the
    // whole text.
    if (c.error.empty()) {
      EXPECT_TRUE(result.error().starts_with("xz: ")) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace quorvant::shell
