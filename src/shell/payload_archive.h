// Reading the stored payload form: one xz stream holding a ZIP archive, extracted with Windows
// path rules so that no entry can land outside the target folder.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvant::shell {

// Decompresses one whole xz stream into memory, sized once from the stream's index; the error is
// the decompressor's text.
std::expected<std::string, std::string> xz_decompress(std::span<const unsigned char> xz);

// The decompressor's text for its return code `code` (an lzma_ret).
std::string xz_error_text(int code);

// An entry name turned into a relative path, '/'-separated.
struct SafeEntryPath {
  std::string path;
  bool rooted;  // a drive, UNC prefix or root was dropped from the front
};

// The safe-path walk over an entry name, treating '\' and '/' as separators and drive letters and
// "\\server\share" prefixes as Windows does: a drive or root component is dropped while nothing has
// been taken yet and makes the name unsafe after that; "." is dropped; ".." removes the last taken
// component and makes the name unsafe when there is none. Nothing for an unsafe or empty name.
std::optional<SafeEntryPath> safe_entry_path(std::string_view name);

// The entry's name as text: its bytes when they are valid UTF-8, else read as code page 437.
std::string entry_name_text(std::string_view raw_name);

enum class UnsafeEntry {
  fail,  // the tweak archive: any entry that would leave the folder, or is rooted, fails the whole extraction
  skip,  // the hardware archive: such entries are skipped
};

// Writes every entry of the in-memory ZIP `archive` below `folder` (which must exist), creating
// missing folders; an entry whose name ends in a separator is a folder. Fails on the first entry
// that cannot be opened, created or written, or whose data fails its CRC-32; the error is the ZIP
// reader's or the system's text. What was written so far stays.
std::expected<void, std::string> extract_zip(std::string_view archive, std::string_view folder, UnsafeEntry policy);

// The data of the entry named exactly `name` in the in-memory ZIP `archive`, checked against its
// CRC-32. Error: the ZIP reader's text, or "нет файла в архиве: <name>".
std::expected<std::string, std::string> read_zip_entry(std::string_view archive, std::string_view name);

}  // namespace quorvant::shell
