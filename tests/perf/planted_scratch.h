// What another process of the user may have put at a scratch file's name before a run (the data
// directory and a drive's root are writable by it), next to a canary file in a folder of its own.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace quorvant::perf {

inline void write_file_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PlantedScratch {
  const char* name;
  bool link;  // a link: the run refuses it, writes nothing through it and leaves it where it is
  void (*plant)(const std::filesystem::path& scratch, const std::filesystem::path& outside);
};

inline std::filesystem::path canary_in(const std::filesystem::path& outside) { return outside / "canary.bin"; }

inline const std::vector<PlantedScratch>& planted_scratches() {
  namespace fs = std::filesystem;
  static const std::vector<PlantedScratch> plants = {
      {"a link to a file outside", true, [](const fs::path& s, const fs::path& o) { fs::create_symlink(canary_in(o), s); }},
      {"a link to a file outside that is not there yet", true,
       [](const fs::path& s, const fs::path& o) { fs::create_symlink(o / "new.bin", s); }},
      {"a link to a folder outside", true, [](const fs::path& s, const fs::path& o) { fs::create_directory_symlink(o, s); }},
      {"a second name of a file outside", false,
       [](const fs::path& s, const fs::path& o) { fs::create_hard_link(canary_in(o), s); }},
      {"a scratch file an earlier run left", false,
       [](const fs::path& s, const fs::path&) { write_file_text(s, std::string(8192, 'x')); }},
  };
  return plants;
}

// The outside folder's files by name and content, to see that a run changed nothing there.
inline std::map<std::string, std::string> outside_files(const std::filesystem::path& outside) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(outside))
    files[entry.path().filename().string()] = file_text(entry.path());
  return files;
}

// A fresh outside folder holding only the canary.
inline void make_outside(const std::filesystem::path& outside) {
  std::filesystem::remove_all(outside);
  write_file_text(canary_in(outside), "canary: not the program's file\n");
}

}  // namespace quorvant::perf
