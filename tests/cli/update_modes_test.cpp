// The update modes as a script sees them: the program (built with the tests' update key) against
// a loopback update server whose manifests the test signs.
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/sha256.h"
#include "quorvant_child.h"
#include "support/eventually.h"
#include "support/http_test_server.h"
#include "update_fixture.h"

namespace quorvant::testing {
namespace {

namespace fs = std::filesystem;

const std::string PORTABLE = QUORVANT_TEST_KEY_PORTABLE_EXE;
const std::string INSTALLED = QUORVANT_TEST_KEY_INSTALLED_EXE;

struct Outcome {
  int code;
  nlohmann::json document;
};

class UpdateModesTest : public UpdateTest {
 protected:
  // Runs the program, and checks that it printed its document in the canonical form.
  Outcome run(const std::vector<std::string>& args, const std::string& exe = INSTALLED) {
    ChildRun child = run_quorvant(args, temp_.path(), exe);
    EXPECT_TRUE(child.out.ends_with("\n")) << child.out << child.err;
    // Parsing with exceptions off yields a discarded value for bad output, so the failure message
    // can show both streams instead of the test ending in a parse exception.
    auto document = nlohmann::json::parse(child.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << child.out << child.err;
    // nlohmann::json keeps object keys sorted, so dumping the parsed document again gives one
    // fixed text. The comparison therefore checks key order, the two-space indent and the single
    // closing line break, which a comparison of values would miss.
    EXPECT_EQ(child.out, document.dump(2) + "\n");
    return {child.code, document};
  }
  // The expected result of a refusal: exit code 2 and an object whose only key is "error".
  // Comparing whole documents means that an additional key fails the test too.
  static Outcome failure(const std::string& message) { return {2, nlohmann::json{{"error", message}}}; }

  // The check document of `version` on `channel`, with the time the program reported.
  nlohmann::json check_document(const Outcome& got, const std::string& channel, const std::string& version,
                                int cmp, size_t size) {
    // The time of the check cannot be known beforehand, so it only has to be a string; it is then
    // copied into the expected document, and the other fields are compared exactly.
    EXPECT_TRUE(got.document.contains("checked") && got.document["checked"].is_string()) << got.document;
    return {{"channel", channel},
            {"checked", got.document.value("checked", "")},
            {"cmp", cmp},
            {"current", "0.6.54"},
            {"date", "2025-03-01"},
            {"downloadPage", "https://quorvant.app/download"},
            {"notes", "https://quorvant.app/notes/" + version},
            {"size", size},
            {"version", version}};
  }
  std::vector<std::string> request_paths() const {
    std::vector<std::string> paths;
    for (const auto& r : server_.requests()) paths.push_back(r.path);
    return paths;
  }
  fs::path update_folder() const { return local_app_data() / "Quorvant" / "Update"; }
};

TEST_F(UpdateModesTest, CheckWritesTheOfferAndAlwaysAsksTheServer) {
  std::string stable = installer_bytes("Quorvant", "0.7.0", 4096);
  std::string beta = installer_bytes("Quorvant", "0.8.0-beta.1", 2048);
  serve_bytes("stable", "0.7.0", stable);
  serve_bytes("beta", "0.8.0-beta.1", beta);
  struct Case {
    std::vector<std::string> args;
    std::string channel, version;
    size_t size;
  };
  // A --channel without a usable value falls back to stable. In the last case the word after it is
  // itself an option, which must still select the check mode and not be taken as a channel name.
  const Case cases[] = {
      {{"--update-check"}, "stable", "0.7.0", stable.size()},
      {{"--update-check", "--channel", "beta"}, "beta", "0.8.0-beta.1", beta.size()},
      {{"--update-check", "--channel"}, "stable", "0.7.0", stable.size()},  // no value: stable
      {{"--channel", "--update-check"}, "stable", "0.7.0", stable.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome got = run(c.args);
    EXPECT_EQ(got.code, 0);
    // The expected cmp is 1 in each case because both 0.7.0 and 0.8.0-beta.1 are newer than the
    // running 0.6.54.
    EXPECT_EQ(got.document, check_document(got, c.channel, c.version, 1, c.size));
  }
  // Channel names are case-sensitive: "Beta" is refused as unknown, not read as beta and not
  // replaced by stable.
  EXPECT_EQ(run({"--update-check", "--channel", "Beta"}).document, failure("Неизвестный канал обновлений").document);

  // Twice in a row: the manifest and its signature are fetched each time, never the cache.
  std::vector<std::string> before = request_paths();
  ASSERT_EQ(run({"--update-check"}).code, 0);
  ASSERT_EQ(run({"--update-check"}).code, 0);
  std::vector<std::string> after = request_paths();
  // The server's list also holds the requests of the cases above. Cutting off that many entries
  // leaves the two last runs, which must have made exactly four requests, each manifest before its
  // signature.
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
  EXPECT_EQ(after, (std::vector<std::string>{manifest_path("stable"), sig_path("stable"), manifest_path("stable"),
                                             sig_path("stable")}));
}

TEST_F(UpdateModesTest, CheckComparesTheOfferWithThisVersion) {
  // The parts of a version compare as numbers: 0.6.9 is older than 0.6.54 because 9 < 54, although
  // as text "0.6.9" would sort after "0.6.54".
  for (auto [version, cmp] : {std::pair{"0.6.9", -1}, std::pair{"0.6.54", 0}, std::pair{"0.7.0", 1}}) {
    SCOPED_TRACE(version);
    std::string bytes = installer_bytes("Quorvant", version, 1024);
    serve_bytes("stable", version, bytes);
    Outcome got = run({"--update-check"});
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.document, check_document(got, "stable", version, cmp, bytes.size()));
  }
}

TEST_F(UpdateModesTest, CheckFailuresAreErrorDocuments) {
  std::string body = core::to_compact(manifest("stable"));
  std::string signature = sign(body);
  // One character is cut from the end so that the offset used next counts back from the end of the
  // encoded text. Adding one there alters only bits that a lenient decoder drops, so the signature
  // bytes stay the same and only a strict decoder refuses the text.
  std::string noncanonical = signature.substr(0, signature.size() - 1);
  noncanonical[noncanonical.size() - 3] += 1;  // the unused bits of the last group set
  Json other_product = manifest("stable");
  other_product["product"] = "Other";
  std::string not_utf8 = core::to_compact(manifest("stable"));
  // The byte 0xFF occurs in no valid UTF-8 text. The expected message speaks of an unreadable
  // file, not of a signature mismatch, so this body has to get past the signature check first.
  not_utf8.insert(not_utf8.find("0.7.0"), "\xff");
  struct Case {
    std::string what;
    std::function<void()> serve;
    std::string message;  // the error, or its beginning when it ends with ": "
  };
  const Case cases[] = {
      {"nothing published", [] {}, "На сайте нет такого файла обновлений"},
      {"server error", [&] { server_.set(manifest_path("stable"), {.status = 500}); },
       "Сайт обновлений ответил ошибкой 500"},
      {"damaged signature", [&] { publish("stable", body, "\xFF" + signature); }, "Подпись файла обновлений повреждена"},
      {"non-canonical signature", [&] { publish("stable", body, noncanonical); }, "Подпись файла обновлений повреждена"},
      {"signature of another body", [&] { publish("stable", body, sign(body + " ")); },
       "Подпись файла обновлений не сошлась: файл подменён или повреждён"},
      {"another product", [&] { publish("stable", other_product); }, "Файл обновлений не от Quorvant"},
      {"another channel", [&] { publish("stable", manifest("beta")); }, "Файл обновлений от другого канала"},
      {"body not UTF-8", [&] { publish("stable", not_utf8); }, "Файл обновлений не читается"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both paths go back to 404 so that nothing published by the previous case remains. The first
    // case relies on this alone, and the server error case replaces only the manifest.
    server_.set(manifest_path("stable"), {.status = 404});
    server_.set(sig_path("stable"), {.status = 404});
    c.serve();
    Outcome got = run({"--update-check"});
    EXPECT_EQ(got.code, 2);
    // A document without "error" gives an empty string here, which starts with none of the
    // expected messages, so it fails the expectation below.
    std::string error = got.document.value("error", "");
    EXPECT_TRUE(error.starts_with(c.message)) << error;
  }

  // Nothing listens at the update address.
  ScopedEnv closed("QUORVANT_UPDATE_URL", ("http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/").c_str());
  Outcome got = run({"--update-check"});
  EXPECT_EQ(got.code, 2);
  // Only the beginning is compared, because the text after the colon describes the connection
  // failure itself.
  EXPECT_TRUE(got.document.value("error", "").starts_with("Нет связи с сайтом обновлений: ")) << got.document;
}

TEST_F(UpdateModesTest, DownloadFetchesWhatTheLastCheckFoundWhateverItsVersion) {
  // Newer, equal and older: the command line leaves each in the Update folder (no newer-only rule).
  for (const char* version : {"0.7.0", "0.6.54", "0.6.9"}) {
    for (const std::string& exe : {INSTALLED, PORTABLE}) {
      SCOPED_TRACE(std::string(version) + (exe == PORTABLE ? " portable" : " installed"));
      // Both builds save under the same file name for a version, so without this the second build
      // could pass on the file that the first one left.
      fs::remove_all(update_folder());
      std::string bytes = installer_bytes("Quorvant", version, 300000);
      serve_bytes("stable", version, bytes);
      // The download takes its offer from the preceding check, so each build runs its own check
      // after the new version is served.
      ASSERT_EQ(run({"--update-check"}, exe).code, 0);
      Outcome got = run({"--update-download", "--channel", "stable"}, exe);
      fs::path file = update_folder() / ("Quorvant-" + std::string(version) + "-Setup.exe");
      EXPECT_EQ(got.code, 0);
      EXPECT_EQ(got.document, (nlohmann::json{{"path", file.string()}, {"version", version}}));
      EXPECT_EQ(read_text(file), bytes);
    }
  }
}

TEST_F(UpdateModesTest, DownloadNeedsACheckOfThatChannel) {
  serve_bytes("stable", "0.7.0", installer_bytes("Quorvant", "0.7.0", 1024));
  serve_bytes("beta", "0.8.0", installer_bytes("Quorvant", "0.8.0", 1024));
  const Outcome first = failure("Сначала проверь обновления");
  struct Case {
    std::vector<std::vector<std::string>> checks;
    std::vector<std::string> download;
  };
  // The cases in turn: no check at all, a check of stable only, a beta check that replaced the
  // stable one, and a misspelt channel. Unlike --update-check, the download does not call "Beta"
  // unknown; it finds no check for it and gives the same error as the others.
  const Case cases[] = {
      {{}, {"--update-download"}},
      {{{"--update-check"}}, {"--update-download", "--channel", "beta"}},
      // The cache holds the channel checked last.
      {{{"--update-check"}, {"--update-check", "--channel", "beta"}}, {"--update-download"}},
      {{{"--update-check"}}, {"--update-download", "--channel", "Beta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.checks) + " then " + ::testing::PrintToString(c.download));
    // Removing the cache makes each case start with no check, whatever the previous one ran. For
    // the first case there may be no file yet, which fs::remove does not treat as an error.
    fs::remove(local_app_data() / "Quorvant" / "update.json");
    for (const auto& check : c.checks) ASSERT_EQ(run(check).code, 0);
    Outcome got = run(c.download);
    EXPECT_EQ(got.code, first.code);
    EXPECT_EQ(got.document, first.document);
  }
  EXPECT_FALSE(fs::exists(update_folder() / "Quorvant-0.7.0-Setup.exe"));
  EXPECT_FALSE(fs::exists(update_folder() / "Quorvant-0.8.0-Setup.exe"));
}

// The data folder's update.json as another process of the user may leave it: what is no regular
// file of a sane size is no check, whatever it leads to (here a real check's cache), and nothing
// planted keeps the program from ending.
TEST_F(UpdateModesTest, ACacheThatIsNoRegularFileIsNoCheck) {
  serve_bytes("stable", "0.7.0", installer_bytes("Quorvant", "0.7.0", 1024));
  ASSERT_EQ(run({"--update-check"}).code, 0);
  const fs::path cache = local_app_data() / "Quorvant" / "update.json";
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  // Moving a cache that the program wrote itself gives the link case a target with valid content.
  // A refusal there can only come from the link, not from what the file says.
  fs::rename(cache, outside / "update.json");
  // Opening a pipe for reading normally blocks until a writer appears, and no writer ever comes
  // here, so a program that simply opened the cache would hang.
  ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0666), 0);
  write_text(outside / "huge", "");
  fs::resize_file(outside / "huge", 64ull << 30);  // sparse: it costs no disk
  const std::string outside_cache = read_text(outside / "update.json");
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(cache.c_str(), 0666), 0); }},
      {"a link to a pipe", [&] { fs::create_symlink(outside / "fifo", cache); }},
      {"a link to a huge file", [&] { fs::create_symlink(outside / "huge", cache); }},
      {"a link to another folder's cache", [&] { fs::create_symlink(outside / "update.json", cache); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This removes the planted entry itself and does not follow a link, so the targets in the
    // outside folder survive for the later cases and the final checks.
    fs::remove(cache);
    c.plant();
    const fs::path out = temp_.path() / "document.json";
    fs::remove(out);
    // Started with spawn and not through run(), which would wait without a limit if the program
    // hung on a pipe. The document goes to a file because the output is not captured this way.
    auto child = platform::spawn(quorvant_command({"--update-download", "--out", out.string()}, temp_.path(), INSTALLED));
    ASSERT_TRUE(child) << child.error();
    auto code = child->wait_for(wait_limit());
    if (!code) {
      // The hung child is ended and waited for before the next case, so that it cannot touch the
      // cache planted there.
      child->kill_tree();
      (void)child->wait();
      ADD_FAILURE() << "the program did not end";
      continue;
    }
    EXPECT_EQ(*code, 2);
    EXPECT_EQ(nlohmann::json::parse(read_text(out), nullptr, false), failure("Сначала проверь обновления").document);
    EXPECT_FALSE(fs::exists(update_folder() / "Quorvant-0.7.0-Setup.exe"));
  }
  // The targets must be as they were: the program neither wrote through a link nor replaced or
  // shortened what it pointed to.
  EXPECT_EQ(read_text(outside / "update.json"), outside_cache);
  EXPECT_TRUE(fs::is_fifo(outside / "fifo"));
  EXPECT_EQ(fs::file_size(outside / "huge"), 64ull << 30);
}

TEST_F(UpdateModesTest, DownloadChecksWhatArrives) {
  const std::string path = "/files/Quorvant-0.7.0-Setup.exe";
  std::string bytes = installer_bytes("Quorvant", "0.7.0", 100000);
  std::string changed = bytes;
  // One flipped bit leaves the length at 100000 bytes, so the size check passes and only the
  // checksum can tell the difference.
  changed[changed.size() / 2] ^= 1;
  struct Case {
    std::string what;
    std::function<void()> serve;
    std::string message;
  };
  // The first three cases replace only the served file, while the manifest still promises the size
  // and checksum of the original bytes. The fourth publishes a manifest that matches its file, so
  // only the version inside the installer is wrong.
  const Case cases[] = {
      {"changed bytes", [&] { server_.set(path, {.body = changed}); },
       "Контрольная сумма не сошлась: файл повреждён или подменён"},
      {"a larger body", [&] { server_.set(path, {.body = bytes + "x"}); }, "Файл на сайте больше, чем обещано"},
      {"a smaller body", [&] { server_.set(path, {.body = bytes.substr(0, bytes.size() - 1)}); },
       "Установщик скачался не полностью"},
      {"another version inside",
       [&] { serve_bytes("stable", "0.7.0", installer_bytes("Quorvant", "0.8.0", 100000)); },
       "Скачанный файл — не установщик этой версии Quorvant"},
      {"plain http elsewhere",
       [&] {
         // The check still has to succeed with this manifest, as the assertion in the loop
         // requires; the address is refused only when the download is asked for.
         Json m = manifest("stable", "0.7.0");
         m["setup"] = Json{{"url", "http://quorvant.app/f.exe"}, {"sha256", core::sha256_hex(bytes)}, {"size", 10}};
         publish("stable", m);
       },
       "Установщик можно скачать только по https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The intact offer is restored first, and then the case changes its part of it. Without this,
    // a file altered by one case would still be served in the next.
    serve_bytes("stable", "0.7.0", bytes);
    c.serve();
    ASSERT_EQ(run({"--update-check"}).code, 0);
    Outcome got = run({"--update-download"});
    EXPECT_EQ(got.code, 2);
    EXPECT_EQ(got.document, failure(c.message).document);
    EXPECT_FALSE(fs::exists(update_folder() / "Quorvant-0.7.0-Setup.exe"));
  }
}

TEST_F(UpdateModesTest, OutFileTakesTheDocument) {
  serve_bytes("stable", "0.7.0", installer_bytes("Quorvant", "0.7.0", 1024));
  ChildRun written = run_quorvant({"--update-check", "--out", "check.json"}, temp_.path(), INSTALLED);
  EXPECT_EQ(written.code, 0);
  EXPECT_EQ(written.out, "");
  auto document = nlohmann::json::parse(read_text(temp_.path() / "check.json"));
  // In a file the document has no closing line break, unlike on standard output, where run()
  // expects one. The relative name is resolved against the child's working folder.
  EXPECT_EQ(read_text(temp_.path() / "check.json"), document.dump(2));
  EXPECT_EQ(document["version"], "0.7.0");

  ChildRun missing = run_quorvant({"--update-download", "--out", "missing/x.json"}, temp_.path(), INSTALLED);
  // The check above has left an offer to download, so this is not the missing-check refusal with
  // code 2. Code 3 stands for a document that could not be written, and the missing folder is not
  // created for it.
  EXPECT_EQ(missing.code, 3);
  EXPECT_EQ(missing.out, "");
  EXPECT_FALSE(fs::exists(temp_.path() / "missing"));
}

TEST_F(UpdateModesTest, APathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  // Linux accepts the byte 0xFF in a file name, but it is not valid UTF-8 and so cannot stand in a
  // JSON string as it is.
  fs::path local = temp_.path() / "local-\xff";
  fs::create_directories(local);
  ScopedEnv env("LOCALAPPDATA", local.c_str());
  std::string bytes = installer_bytes("Quorvant", "0.7.0", 1024);
  serve_bytes("stable", "0.7.0", bytes);
  ASSERT_EQ(run({"--update-check"}).code, 0);
  Outcome got = run({"--update-download"});
  EXPECT_EQ(got.code, 0);
  // Only the printed path carries U+FFFD in place of the byte. The installer itself is read back
  // below from the folder with the real name, so the replacement must not leak into the path used
  // for writing.
  std::string shown = (temp_.path() / "local-\uFFFD" / "Quorvant" / "Update" / "Quorvant-0.7.0-Setup.exe").string();
  EXPECT_EQ(got.document, (nlohmann::json{{"path", shown}, {"version", "0.7.0"}}));
  EXPECT_EQ(read_text(local / "Quorvant" / "Update" / "Quorvant-0.7.0-Setup.exe"), bytes);
}

}  // namespace
}  // namespace quorvant::testing
