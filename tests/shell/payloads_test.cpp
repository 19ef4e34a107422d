/*
 * Unpacks the two embedded payloads, tweaks and hardware tools, below the user's Quorvant folder
 * and checks how they are kept up. Each lives in a folder named after its tag, and unpacking also
 * clears a leftover ".tmp" folder and the folders of other tags. The tweak payload counts as
 * present when its catalog exists, the hardware one when its ".ok" marker does. read_payload_file
 * then works on unpacked files: it returns the payload's own bytes, restores a changed file and
 * refuses an unlisted one. Most tests use small payloads made here; the last uses the built ones.
 */
#include "shell/payloads.h"

#include <filesystem>
#include <functional>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_machine.h"
#include "test_payload.h"

namespace quorvant::shell {
namespace {

namespace fs = std::filesystem;
using fixture::TestPayload;

// Built once and shared by all tests, which is why it is handed out as const. The tag becomes the
// folder name under portable().
const TestPayload& tweaks_v1() {
  static const TestPayload p("1111111111111111", {{"tweaks/catalog.json", "{\"app\":\"quorvant\"}"},
                                                  {"tweaks/Приватность/off.bat", "@echo off\r\n"},
                                                  {"modules/security/module.json", "{}"}});
  return p;
}

const TestPayload& hw_v1() {
  static const TestPayload p("2222222222222222",
                             {{"hw/quorvant-hw.exe", "companion"}, {"PresentMon/PresentMon.exe", "presentmon"}});
  return p;
}

// The bad entry comes last, after files that both kinds of payload can unpack. One archive
// therefore shows the tweak side failing as a whole and the hardware side keeping "hw/ok.bin".
TestPayload hostile(const std::string& tag, const std::string& name) {
  tools::StoredZipWriter zip;
  zip.add("tweaks/catalog.json", "{}");
  zip.add("hw/ok.bin", "ok");
  zip.add(name, "evil");
  return TestPayload::raw(tag, tools::xz_compress(zip.finish()));
}

class PayloadsTest : public quorvant::testing::MachineTest {
 protected:
  // Tweaks go to portable()/<tag> and hardware tools to bin()/hw-<tag>; the tests plant files at
  // these places to play earlier runs.
  fs::path data_dir() const { return local_app_data() / "Quorvant"; }
  fs::path portable() const { return data_dir() / "portable"; }
  fs::path bin() const { return data_dir() / "bin"; }
};

TEST_F(PayloadsTest, TweakArchiveUnpacksOnFirstUseOnly) {
  auto target = unpacked_tweak_payload(tweaks_v1());
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (portable() / "1111111111111111").string());
  EXPECT_EQ(read_text(portable() / "1111111111111111/tweaks/Приватность/off.bat"), "@echo off\r\n");
  EXPECT_TRUE(fs::is_regular_file(portable() / "1111111111111111/modules/security/module.json"));

  // A second use finds the catalog and unpacks nothing: a removed script stays removed.
  fs::remove(portable() / "1111111111111111/tweaks/Приватность/off.bat");
  // The catalog alone decides whether to unpack. Files missing beside it go unnoticed here and are
  // put back by read_payload_file when they are asked for.
  EXPECT_EQ(unpacked_tweak_payload(tweaks_v1()), target);
  EXPECT_FALSE(fs::exists(portable() / "1111111111111111/tweaks/Приватность/off.bat"));

  // Without the catalog it unpacks again.
  fs::remove(portable() / "1111111111111111/tweaks/catalog.json");
  EXPECT_EQ(unpacked_tweak_payload(tweaks_v1()), target);
  EXPECT_TRUE(fs::exists(portable() / "1111111111111111/tweaks/Приватность/off.bat"));
}

TEST_F(PayloadsTest, TweakUnpackingCleansCrashLeftoversAndOlderTags) {
  // Plays a run that stopped halfway: its files sit in the ".tmp" folder of the same tag and must
  // not end up in the finished one.
  write_text(portable() / "1111111111111111.tmp/tweaks/half.bat", "half");
  // A complete payload under another tag is removed as well, even though it has its catalog.
  write_text(portable() / "0000000000000000/tweaks/catalog.json", "{}");
  write_text(portable() / "stray-file", "a plain file is not deleted as a folder");
  ASSERT_TRUE(unpacked_tweak_payload(tweaks_v1()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(portable())) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1111111111111111", "stray-file"}));
}

TEST_F(PayloadsTest, HostileTweakArchiveFailsSilentlyAndLeavesNoTarget) {
  // "C:/x" and "/abs/x" fail here too, although the hardware payload accepts rooted names and cuts
  // off their root.
  for (const char* name : {"../x", "C:/x", "\\..\\x", "/abs/x"}) {
    EXPECT_FALSE(unpacked_tweak_payload(hostile("3333333333333333", name))) << name;
    EXPECT_FALSE(fs::exists(portable() / "3333333333333333")) << name;
    EXPECT_FALSE(fs::exists(portable() / "x")) << name;
  }
  tools::StoredZipWriter zip;
  zip.add("tweaks/catalog.json", "catalog data");
  auto corrupt = TestPayload::raw("3333333333333333", tools::xz_compress(fixture::with_corrupted_data(zip.finish(), "catalog data")));
  EXPECT_FALSE(unpacked_tweak_payload(corrupt));
  // The target folder is absent after a failure, so a later call cannot take a partial unpacking
  // for a finished one.
  EXPECT_FALSE(fs::exists(portable() / "3333333333333333"));
  EXPECT_FALSE(unpacked_tweak_payload(TestPayload::raw("3333333333333333", "not xz")));
}

TEST_F(PayloadsTest, ConcurrentFirstUsesUnpackOnce) {
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so they write without a lock and nothing
  // moves under them.
  std::vector<std::optional<std::string>> results(8);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = unpacked_tweak_payload(tweaks_v1()).value_or(""); });
  for (auto& t : threads) t.join();
  // A thread whose call failed leaves an empty string, which does not match the path.
  for (const auto& r : results) EXPECT_EQ(r, (portable() / "1111111111111111").string());
  EXPECT_EQ(read_text(portable() / "1111111111111111/tweaks/catalog.json"), "{\"app\":\"quorvant\"}");
  // No temporary folder remains once all eight calls are done.
  EXPECT_FALSE(fs::exists(portable() / "1111111111111111.tmp"));
}

TEST_F(PayloadsTest, HardwareArchiveUnpacksWithMarkerAndRemovesOlderFolders) {
  write_text(bin() / "hw-0000000000000000/hw/old.exe", "old");
  // A leftover of the same tag, which must neither block the unpacking nor show up in its result.
  write_text(bin() / "hw-2222222222222222.tmp/partial", "x");
  write_text(bin() / "hw-note", "a plain file stays");
  // Cleaning goes by the "hw-" folder names; other folders in bin(), and plain files such as
  // "hw-note", are left alone.
  write_text(bin() / "gpu-test/tool.exe", "other tools stay");
  auto target = ensure_hw_payload(hw_v1());
  ASSERT_TRUE(target) << target.error();
  fs::path t = bin() / "hw-2222222222222222";
  EXPECT_EQ(*target, t.string());
  // The marker holds the payload's tag.
  EXPECT_EQ(read_text(t / ".ok"), "2222222222222222");
  EXPECT_EQ(read_text(t / "hw/quorvant-hw.exe"), "companion");
  EXPECT_EQ(read_text(t / "PresentMon/PresentMon.exe"), "presentmon");
  EXPECT_FALSE(fs::exists(bin() / "hw-0000000000000000"));
  EXPECT_FALSE(fs::exists(bin() / "hw-2222222222222222.tmp"));
  EXPECT_TRUE(fs::exists(bin() / "hw-note"));
  EXPECT_TRUE(fs::exists(bin() / "gpu-test/tool.exe"));

  // With the marker present nothing is unpacked; without it the folder is replaced.
  write_text(t / "hw/quorvant-hw.exe", "changed");
  // The marker is trusted without a look at the files, so the changed companion stays until the
  // marker is gone.
  EXPECT_EQ(ensure_hw_payload(hw_v1()).value(), t.string());
  EXPECT_EQ(read_text(t / "hw/quorvant-hw.exe"), "changed");
  fs::remove(t / ".ok");
  EXPECT_EQ(ensure_hw_payload(hw_v1()).value(), t.string());
  // The altered file is back to its packed contents, so the folder was unpacked anew and not just
  // given a marker.
  EXPECT_EQ(read_text(t / "hw/quorvant-hw.exe"), "companion");
}

TEST_F(PayloadsTest, HardwareArchiveSkipsUnsafeEntriesAndReportsBrokenData) {
  for (const char* name : {"../x", "\\..\\x", "a/../../x"}) {
    auto target = ensure_hw_payload(hostile("4444444444444444", name));
    ASSERT_TRUE(target) << name << ": " << target.error();
    EXPECT_EQ(read_text(fs::path(*target) / "hw/ok.bin"), "ok");
    EXPECT_FALSE(fs::exists(bin() / "x"));
    // All rounds share one tag, so the next one would find the marker and unpack nothing. Removing
    // it forces the next archive to be read.
    fs::remove(fs::path(*target) / ".ok");
  }
  // Rooted names lose their root and land inside.
  auto rooted = ensure_hw_payload(hostile("5555555555555555", "C:/evil.txt"));
  ASSERT_TRUE(rooted);
  // "C:/evil.txt" becomes "evil.txt" directly below the payload's folder.
  EXPECT_EQ(read_text(fs::path(*rooted) / "evil.txt"), "evil");

  tools::StoredZipWriter zip;
  zip.add("hw/quorvant-hw.exe", "companion bytes");
  auto crc = ensure_hw_payload(
      TestPayload::raw("6666666666666666", tools::xz_compress(fixture::with_corrupted_data(zip.finish(), "companion bytes"))));
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error(), "CRC error");
  // Bad data, unlike a bad name, fails the whole payload and leaves no target folder.
  EXPECT_FALSE(fs::exists(bin() / "hw-6666666666666666"));
  EXPECT_EQ(ensure_hw_payload(TestPayload::raw("6666666666666666", "this is not an xz stream")).error(), "xz: file format not recognized");
}

TEST_F(PayloadsTest, HardwareEntryNamesInCodePage437) {
  tools::StoredZipWriter zip;
  // Byte 0x8E is Ä in code page 437. The name has no UTF-8 flag, while the next entry goes through
  // `add`, which flags its own.
  zip.add_raw("hw/\x8E.dll", "cp437", false);
  zip.add("hw/Библиотека.dll", "utf8");
  auto target = ensure_hw_payload(TestPayload::raw("7777777777777777", tools::xz_compress(zip.finish())));
  ASSERT_TRUE(target);
  EXPECT_EQ(read_text(fs::path(*target) / "hw/Ä.dll"), "cp437");
  EXPECT_EQ(read_text(fs::path(*target) / "hw/Библиотека.dll"), "utf8");
}

TEST_F(PayloadsTest, TamperedFileIsReplacedBeforeItRuns) {
  auto tweaks = unpacked_tweak_payload(tweaks_v1());
  auto hw = ensure_hw_payload(hw_v1());
  // Both paths are dereferenced below, so the test stops here if either payload is missing.
  ASSERT_TRUE(tweaks && hw);
  fs::path script = fs::path(*tweaks) / "tweaks/Приватность/off.bat";
  fs::path companion = fs::path(*hw) / "hw/quorvant-hw.exe";

  // An untouched file comes first, so the later checks differ from this one in the tampering
  // alone.
  EXPECT_EQ(read_payload_file(script.string(), tweaks_v1(), hw_v1()), "@echo off\r\n");
  write_text(script, "@echo planted\r\n");
  // The answer is the packed script and not the planted text, and the next check shows that the
  // file on disk was put right as well.
  EXPECT_EQ(read_payload_file(script.string(), tweaks_v1(), hw_v1()), "@echo off\r\n");
  EXPECT_EQ(read_text(script), "@echo off\r\n");

  fs::remove(script);
  // A deleted file is restored in the same way as a changed one.
  EXPECT_EQ(read_payload_file(script.string(), tweaks_v1(), hw_v1()), "@echo off\r\n");
  EXPECT_EQ(read_text(script), "@echo off\r\n");

  write_text(companion, "planted companion");
  // The same call serves both payloads; the path decides which of them a file belongs to.
  EXPECT_EQ(read_payload_file(companion.string(), tweaks_v1(), hw_v1()), "companion");
  EXPECT_EQ(read_text(companion), "companion");

  // A link put in a script's place is that script: what it leads to is neither read nor used.
  fs::path elsewhere = temp_.path() / "elsewhere.bat";
  write_text(elsewhere, "@echo planted\r\n");
  fs::remove(script);
  fs::create_symlink(elsewhere, script);
  EXPECT_EQ(read_payload_file(script.string(), tweaks_v1(), hw_v1()), "@echo off\r\n");
  // The link itself is replaced by a regular file. Writing through it would have changed
  // `elsewhere`, which the next check rules out.
  EXPECT_FALSE(fs::is_symlink(script));
  EXPECT_EQ(read_text(elsewhere), "@echo planted\r\n");
}

// Another program of the user replaces a folder on the way to a payload file with a link to a folder
// of its own, or the file with something that is not it or no file: the payload's own bytes are what is read,
// the payload is put right, and what the link led to stays as it was.
TEST_F(PayloadsTest, AFileIsThePayloadsOwnWhereverItsFoldersLead) {
  const fs::path tweaks = unpacked_tweak_payload(tweaks_v1()).value();
  const fs::path hw = ensure_hw_payload(hw_v1()).value();
  fs::path planted;
  // Remembers where the planted file went, so that the loop can check it afterwards, and returns
  // the path to ask for.
  auto plant_behind = [&](const fs::path& folder, const fs::path& file) {
    planted = lead_elsewhere(folder, file, "planted");
    return file;
  };
  const fs::path script = tweaks / "tweaks/Приватность/off.bat";
  const fs::path companion = hw / "hw/quorvant-hw.exe";
  struct Case {
    const char* name;
    fs::path file;  // the payload file
    std::function<fs::path()> plant;  // returns the path the caller asks for
    std::string bytes;
  };
  // The `plant` functions run later, one per round, not while the list is built. They capture by
  // reference, so the paths above must outlive the loop.
  const std::vector<Case> cases = {
      {"the script's folder", script, [&] { return plant_behind(script.parent_path(), script); }, "@echo off\r\n"},
      {"the tweaks folder", script, [&] { return plant_behind(tweaks / "tweaks", script); }, "@echo off\r\n"},
      {"the payload's folder, named as it resolves", script,
       [&] {
         // The payload's folder is now a link, so canonical() gives a path in the folder it leads
         // to. A file asked for by that resolved name must still be known as the payload's script.
         plant_behind(tweaks, script);
         return fs::canonical(script);
       },
       "@echo off\r\n"},
      {"the catalog's folder", tweaks / "tweaks/catalog.json",
       [&] { return plant_behind(tweaks / "tweaks", tweaks / "tweaks/catalog.json"); }, "{\"app\":\"quorvant\"}"},
      {"the companion's folder", companion, [&] { return plant_behind(companion.parent_path(), companion); }, "companion"},
      {"a sparse 64 GiB file in the script's place", script,
       [&] {
         // The file claims 2^36 bytes without filling the disk, so reading it whole before
         // comparing would not be workable. The braces make the shift 64 bits wide, since 64 << 30
         // does not fit an int.
         fs::resize_file(script, std::uintmax_t{64} << 30);
         return script;
       },
       "@echo off\r\n"},
      {"a pipe in the script's place", script,
       [&] {
         fs::remove(script);
         // Opening a pipe for reading normally waits for a writer, and there is none, so a plain
         // open would hang the test.
         EXPECT_EQ(::mkfifo(script.c_str(), 0600), 0);
         return script;
       },
       "@echo off\r\n"},
  };
  // The cases share one unpacked payload, and each relies on the previous read having repaired it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sparse file and the pipe plant nothing behind a link; an empty path skips the last check
    // for them.
    planted.clear();
    fs::path asked = c.plant();
    EXPECT_EQ(read_payload_file(asked.string(), tweaks_v1(), hw_v1()), c.bytes);
    // Climbs from the file to the temporary directory, so a link left at any level in between is
    // found. The payload must lie below temp_ for the climb to end.
    for (fs::path p = c.file; p != temp_.path(); p = p.parent_path()) EXPECT_FALSE(fs::is_symlink(p)) << p;
    // symlink_status does not follow links, so a link to a regular file would fail here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.file)));
    EXPECT_EQ(read_text(c.file), c.bytes);
    if (!planted.empty()) {
      // The repair replaced the link and wrote nothing into the folder it led to.
      EXPECT_EQ(read_text(planted), "planted");
    }
  }
}

TEST_F(PayloadsTest, UnlistedFilesInsideAPayloadAreRefusedOthersPass) {
  auto tweaks = unpacked_tweak_payload(tweaks_v1());
  ASSERT_TRUE(tweaks);
  fs::path planted = fs::path(*tweaks) / "tweaks/planted.bat";
  // The file lies inside the unpacked folder but is not in the payload's list, so there are no
  // packed bytes to compare it with or restore it from.
  write_text(planted, "@echo evil");
  auto refused = read_payload_file(planted.string(), tweaks_v1(), hw_v1());
  ASSERT_FALSE(refused);
  // The text says that the file is not from the program's package, followed by its path.
  EXPECT_EQ(refused.error(), "файл не из пакета программы: " + planted.string());

  fs::path own = temp_.path() / "data/tweaks/mine.bat";
  write_text(own, "@echo mine");
  // A file outside both payload folders is read as it is on disk.
  EXPECT_EQ(read_payload_file(own.string(), tweaks_v1(), hw_v1()), "@echo mine");
}

TEST_F(PayloadsTest, BuiltPayloadsMatchTheirManifests) {
  // The payloads built into the program carry tags of the same form as the test ones: 16 lowercase
  // hexadecimal digits.
  for (const EmbeddedPayload* payload : {&tweak_payload(), &hw_payload()}) {
    EXPECT_EQ(payload->tag.size(), 16u);
    EXPECT_EQ(payload->tag.find_first_not_of("0123456789abcdef"), std::string_view::npos);
    EXPECT_FALSE(payload->files.empty());
  }
  // Without an argument the functions work on the built payloads.
  auto tweaks = unpacked_tweak_payload();
  ASSERT_TRUE(tweaks);
  EXPECT_TRUE(fs::is_regular_file(fs::path(*tweaks) / "tweaks/catalog.json"));
  for (const auto& file : tweak_payload().files) {
    std::string path = (fs::path(*tweaks) / std::string(file.path)).string();
    // Ties the list to the archive: a file whose unpacked bytes differ from its listed SHA-256
    // shows that the two were not made from the same contents.
    EXPECT_EQ(core::sha256_hex(read_text(path)), file.sha256) << file.path;
    // Every listed file must also be readable by its path, which takes the same check that guards
    // against tampering.
    EXPECT_TRUE(read_payload_file(path)) << file.path;
  }
  auto hw = ensure_hw_payload();
  ASSERT_TRUE(hw) << hw.error();
  // Hashes the hardware files straight from disk, just after unpacking.
  for (const auto& file : hw_payload().files)
    EXPECT_EQ(core::sha256_hex(read_text(fs::path(*hw) / std::string(file.path))), file.sha256) << file.path;
}

}  // namespace
}  // namespace quorvant::shell
