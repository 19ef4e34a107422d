/*
 * Decodes xz data in memory with liblzma, and unpacks or looks into an in-memory ZIP with libzip.
 * The steps are separate: the string from xz_decompress can be handed to extract_zip or
 * read_zip_entry. Both of these open the archive through open_zip, which has to succeed before
 * zip_lib() may be used, and both get entry data from read_entry. extract_zip turns each raw name
 * into text, runs it through safe_entry_path and only then joins it to the target folder.
 */
#include "shell/payload_archive.h"

#include <memory>
#include <optional>
#include <vector>

#include <lzma.h>
#include <zip.h>

#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/fs.h"
#include "platform/zip_library.h"

namespace quorvant::shell {
namespace {

bool is_drive(std::string_view component) {
  return component.size() == 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// Length of a leading Windows prefix: "\\?\X", "\\.\X", "\\server\share" (with their first
// components) or "C:".
size_t prefix_length(std::string_view name) {
  if (name.size() >= 2 && core::is_path_separator(name[0]) && core::is_path_separator(name[1])) {
    size_t pos = 2;
    int components = 2;  // "\\server\share" and "\\?\UNC\server\share" have two after the marks
    if (pos < name.size() && (name[pos] == '?' || name[pos] == '.') && pos + 1 < name.size() &&
        core::is_path_separator(name[pos + 1])) {
      pos += 2;
      // After "\\?\" one component is taken, so "\\?\C:\x" gives 6; with "UNC" three are taken:
      // "UNC", the server and the share.
      components = name.substr(pos, 4) == "UNC\\" || name.substr(pos, 4) == "UNC/" ? 3 : 1;
    }
    for (int taken = 0; taken < components && pos <= name.size(); ++taken) {
      while (pos < name.size() && !core::is_path_separator(name[pos])) ++pos;
      // Steps over separators between components but not the one after the last. For
      // "\\srv\share\a" pos goes 2, 5, 6, 11, and the result 11 points at the separator before
      // "a".
      if (taken + 1 < components && pos < name.size()) ++pos;
    }
    return pos;
  }
  // A drive needs no separator after it, so "C:a" also has a prefix of 2.
  return name.size() >= 2 && is_drive(name.substr(0, 2)) ? 2 : 0;
}

// libzip's functions, once open_zip has found the library.
const platform::ZipApi& zip_lib() { return *platform::zip_api(); }

// Discarding frees the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_lib().discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_lib().fclose(f); }
};

}  // namespace

std::string xz_error_text(int code) {
  switch (static_cast<lzma_ret>(code)) {
    case LZMA_MEM_ERROR: return "xz: out of memory";
    case LZMA_MEMLIMIT_ERROR: return "xz: memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "xz: file format not recognized";
    case LZMA_OPTIONS_ERROR: return "xz: unsupported options";
    case LZMA_DATA_ERROR: return "xz: compressed data is corrupt";
    case LZMA_BUF_ERROR: return "xz: unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK: return "xz: unsupported integrity check";
    // Codes without a text of their own keep their number, so LZMA_PROG_ERROR gives "xz: internal
    // error 11".
    default: return "xz: internal error " + std::to_string(code);
  }
}

namespace {

// The decompressed size the stream's index records, read from its footer; nothing when the footer
// or index cannot be read (the decoder then reports what is wrong).
std::optional<std::uint64_t> indexed_size(std::span<const unsigned char> xz) {
  // The header and the footer take 12 bytes each, so anything under 24 cannot be a stream. This
  // also keeps the subtractions below from wrapping.
  if (xz.size() < 2 * LZMA_STREAM_HEADER_SIZE) return std::nullopt;
  lzma_stream_flags footer;
  if (lzma_stream_footer_decode(&footer, xz.data() + xz.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) return std::nullopt;
  // backward_size is the index's size as the footer claims it; a value larger than the space
  // between header and footer would make pos wrap.
  if (footer.backward_size > xz.size() - 2 * LZMA_STREAM_HEADER_SIZE) return std::nullopt;
  lzma_index* index = nullptr;
  std::uint64_t memlimit = UINT64_MAX;
  // The index sits right before the footer: with 1000 bytes and a backward_size of 40, pos is 948
  // and the index ends at 988.
  size_t pos = xz.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
  if (lzma_index_buffer_decode(&index, &memlimit, nullptr, xz.data(), &pos, xz.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
    return std::nullopt;
  std::uint64_t size = lzma_index_uncompressed_size(index);
  // The decoded index is liblzma's allocation and must be freed here, after its size has been
  // read.
  lzma_index_end(index, nullptr);
  return size;
}

}  // namespace

std::expected<std::string, std::string> xz_decompress(std::span<const unsigned char> xz) {
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_ret ret = lzma_stream_decoder(&stream, UINT64_MAX, 0);
  if (ret != LZMA_OK) return std::unexpected(xz_error_text(ret));
  // One allocation of the size the index gives, not zero-filled, and a spare byte so that the
  // decoder reaches the stream's end in the same call; a stream that holds more than its index
  // says still decodes, growing as it goes.
  std::string out;
  // Without a readable index the first guess is four times the input, so 1000 bytes start with a
  // capacity of 4001.
  size_t capacity = indexed_size(xz).value_or(xz.size() * 4) + 1;
  stream.next_in = xz.data();
  stream.avail_in = xz.size();
  size_t produced = 0;
  for (;;) {
    // Growing keeps the bytes already produced but may move the buffer, so next_out is set again
    // on each pass. With capacity 101 filled, the next pass has 202 and continues at offset 101.
    // The returned count becomes the string's length.
    out.resize_and_overwrite(capacity, [&](char* data, size_t size) {
      stream.next_out = reinterpret_cast<uint8_t*>(data) + produced;
      stream.avail_out = size - produced;
      // All input was supplied up front, hence LZMA_FINISH; a truncated stream ends in
      // LZMA_BUF_ERROR instead of looping forever.
      ret = lzma_code(&stream, LZMA_FINISH);
      produced = size - stream.avail_out;
      return produced;
    });
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) {
      lzma_end(&stream);
      return std::unexpected(xz_error_text(ret));
    }
    // Grows only when the output is full; otherwise the decoder is called again with the same
    // capacity.
    if (stream.avail_out == 0) capacity *= 2;
  }
  // Only a single stream is accepted: bytes left after its end, even a second xz stream or
  // padding, count as corrupt data.
  bool trailing = stream.avail_in != 0;
  lzma_end(&stream);
  if (trailing) return std::unexpected(xz_error_text(LZMA_DATA_ERROR));
  return out;
}

std::optional<SafeEntryPath> safe_entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  size_t prefix = prefix_length(name);
  bool rooted = prefix > 0;
  std::vector<std::string_view> taken;
  size_t pos = prefix;
  while (pos < name.size()) {
    if (core::is_path_separator(name[pos])) {
      // A leading separator marks the name as rooted without failing it: "/a" gives "a" with
      // rooted set, and the caller's policy decides.
      if (pos == prefix) rooted = true;  // the root: dropped, as nothing is taken yet
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < name.size() && !core::is_path_separator(name[end])) ++end;
    std::string_view component = name.substr(pos, end - pos);
    pos = end;
    if (component == ".") continue;
    if (component == "..") {
      // The walk may go up only through what it has taken: "a/../b" gives "b", while "a/../../b"
      // finds nothing left to remove and is refused.
      if (taken.empty()) return std::nullopt;
      taken.pop_back();
    } else if (is_drive(component)) {
      // "C:/D:/b" gives "b", rooted, but "a/C:/b" is refused because "a" has already been taken.
      if (!taken.empty()) return std::nullopt;
      rooted = true;
    } else {
      taken.push_back(component);
    }
  }
  // Names that reduce to nothing, such as "", "." or "a/..", have no place in the folder.
  if (taken.empty()) return std::nullopt;
  SafeEntryPath out{std::string(taken.front()), rooted};
  for (size_t i = 1; i < taken.size(); ++i) {
    out.path += '/';
    out.path += taken[i];
  }
  return out;
}

std::string entry_name_text(std::string_view raw_name) {
  // ASCII names read the same both ways; a lone byte 0x81 is not valid UTF-8 and becomes "ü".
  return core::is_valid_utf8(raw_name) ? std::string(raw_name) : core::decode_cp437(raw_name);
}

namespace {

using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

std::expected<ZipPtr, std::string> open_zip(std::string_view archive) {
  // Must come first, as zip_lib() dereferences this result unchecked.
  if (const auto& api = platform::zip_api(); !api) return std::unexpected(api.error());
  zip_error_t error;
  zip_lib().error_init(&error);
  // The zero tells libzip not to free the buffer. It is not copied either, so the archive's bytes
  // must outlive the returned handle.
  zip_source_t* source = zip_lib().source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    // The text is copied into a string before error_fini, which may free the memory it points to.
    std::string text = zip_lib().error_strerror(&error);
    zip_lib().error_fini(&error);
    return std::unexpected(text);
  }
  ZipPtr zip(zip_lib().open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    // The archive takes over the source only when opening succeeds; after a failure it is still
    // ours to free.
    zip_lib().source_free(source);
    std::string text = zip_lib().error_strerror(&error);
    zip_lib().error_fini(&error);
    return std::unexpected(text);
  }
  zip_lib().error_fini(&error);
  return zip;
}

// The whole data of entry `index`, checked against its CRC-32.
std::expected<std::string, std::string> read_entry(zip_t* zip, zip_uint64_t index, const std::string& name) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_lib().fopen_index(zip, index, 0));
  if (!file) return std::unexpected(zip_lib().strerror(zip));
  zip_stat_t stat;
  if (zip_lib().stat_index(zip, index, 0, &stat) != 0) return std::unexpected(zip_lib().strerror(zip));
  std::string data((stat.valid & ZIP_STAT_SIZE) ? stat.size : 0, '\0');
  zip_int64_t read = zip_lib().fread(file.get(), data.data(), data.size());
  // A negative count is a read error, not a short read, and falls through to the check after the
  // probe.
  if (read >= 0 && static_cast<zip_uint64_t>(read) != data.size())
    return std::unexpected("ZIP entry ends early: " + name);
  // A CRC mismatch shows only when the entry is read past its end, as a failed read.
  char probe;
  if (read >= 0) read = zip_lib().fread(file.get(), &probe, 1);
  // Covers a failure of either read, the data or the probe.
  if (read < 0) return std::unexpected(zip_lib().error_strerror(zip_lib().file_get_error(file.get())));
  return data;
}

}  // namespace

std::expected<void, std::string> extract_zip(std::string_view archive, std::string_view folder, UnsafeEntry policy) {
  const ZipPtr zip = TRY(open_zip(archive));
  zip_int64_t count = zip_lib().get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // Raw bytes are requested because entry_name_text does the decoding; otherwise libzip would
    // convert the name itself.
    const char* raw = zip_lib().get_name(zip.get(), index, ZIP_FL_ENC_RAW);
    if (!raw) return std::unexpected(zip_lib().strerror(zip.get()));
    std::string name = entry_name_text(raw);
    auto safe = safe_entry_path(name);
    // "C:/a.txt" is safe but rooted: it stops the extraction under fail and is passed over under
    // skip.
    if (!safe || (safe->rooted && policy == UnsafeEntry::fail)) {
      if (policy == UnsafeEntry::skip) continue;
      return std::unexpected("unsafe path in archive: " + name);
    }
    std::string target = core::join_path(folder, safe->path);
    // Tests the original name, since safe->path has lost its trailing separator. The name cannot
    // be empty here, as an empty one has no safe path.
    if (core::is_path_separator(name.back())) {
      if (auto made = platform::create_directories(target); !made) return made;
      continue;
    }
    // An archive need not list its folders, so the parent is created for each file.
    if (auto made = platform::create_directories(core::parent_of(target)); !made) return made;
    // The data is read whole and its CRC checked before writing, so a corrupt entry leaves the
    // target untouched.
    const std::string data = TRY(read_entry(zip.get(), index, name));
    if (auto written = platform::write_file(target, data); !written) return written;
  }
  return {};
}

std::expected<std::string, std::string> read_zip_entry(std::string_view archive, std::string_view name) {
  const ZipPtr zip = TRY(open_zip(archive));
  std::string wanted(name);
  // name_locate needs a terminated string, hence the copy; with flags 0 the match is
  // case-sensitive and covers the full path.
  zip_int64_t index = zip_lib().name_locate(zip.get(), wanted.c_str(), 0);
  if (index < 0) return std::unexpected("нет файла в архиве: " + wanted);
  return read_entry(zip.get(), static_cast<zip_uint64_t>(index), wanted);
}

}  // namespace quorvant::shell
