// Each test gets its own temporary machine root and data directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"

namespace quorvant::testing {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Fixture: QUORVANT_MACHINE and LOCALAPPDATA point into a temporary folder, and the start-up paths
// are resolved anew (shell::resolve_start_up_paths), which creates the default machine there. A
// test that changes the environment afterwards calls shell::resolve_start_up_paths again. The
// variables are restored afterwards.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The machine root and the host LOCALAPPDATA folder of this test.
  std::filesystem::path machine() const { return temp_.path() / "machine"; }
  std::filesystem::path local_app_data() const { return temp_.path() / "local"; }
  // Merges `patch` into machine.json.
  void set_machine_setting(const std::string& key, const Json& value);
  // Writes `text` to a host file, creating its folders.
  static void write_text(const std::filesystem::path& file, const std::string& text);
  // The whole content of a host file (empty when it cannot be read).
  static std::string read_text(const std::filesystem::path& file);
  // Another process of the user renames a file holding `planted` over `file` the moment the next
  // child starts (the stand-in's "start-races.json"): right after the program checked `file`,
  // before anything it starts reads it. The planted file's mode is `mode`.
  void race_at_next_start(const std::filesystem::path& file, const std::string& planted,
                          std::filesystem::perms mode = std::filesystem::perms::owner_all);
  // True once that race has taken place.
  bool race_took_place() const;
  // Another process of the user replaces `folder` with a link to a copy of it in a folder of its
  // own, where `file` (a path below `folder`) holds `planted` with mode `mode`; returns the planted
  // file's path.
  std::filesystem::path lead_elsewhere(const std::filesystem::path& folder, const std::filesystem::path& file,
                                       const std::string& planted,
                                       std::filesystem::perms mode = std::filesystem::perms::owner_all);

  TempDir temp_;
};

// The stand-in calls of `tool` ("netsh.exe") in the machine root's call log, in order, each split
// into its arguments by Windows rules, the program name dropped.
std::vector<std::vector<std::string>> tool_calls(std::string_view tool);

// Sets a variable for the life of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);  // nullptr: unset
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

}  // namespace quorvant::testing
