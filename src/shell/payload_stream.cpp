#include "shell/payload_stream.h"

#include <algorithm>
#include <memory>
#include <thread>

#include <lzma.h>

#include "core/little_endian.h"
#include "core/path_text.h"
#include "core/try.h"
#include "platform/fs.h"

namespace quorvant::shell {
namespace {

constexpr size_t WINDOW = 1 << 20;
constexpr std::uint32_t LOCAL_HEADER = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr std::uint32_t END_RECORD = 0x06054b50;
constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr size_t END_RECORD_SIZE = 22;
constexpr std::uint16_t DATA_DESCRIPTOR_FLAG = 1u << 3;
constexpr std::uint16_t ENCRYPTED_FLAG = 1u << 0;
const std::string NOT_A_ZIP = "Not a zip archive";
const std::string NOT_STORED = "Compression method not supported";
const std::string CRC_ERROR = "CRC error";

core::ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// The decoded stream seen through a window of WINDOW bytes.
class XzWindow {
 public:
  explicit XzWindow(std::span<const unsigned char> xz) : xz_(xz), window_(new char[WINDOW]) {}
  ~XzWindow() { lzma_end(&stream_); }
  XzWindow(const XzWindow&) = delete;
  XzWindow& operator=(const XzWindow&) = delete;

  std::expected<void, std::string> start() {
    lzma_mt options{};
    options.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    options.memlimit_threading = 256u << 20;
    options.memlimit_stop = UINT64_MAX;
    lzma_ret ret = lzma_stream_decoder_mt(&stream_, &options);
    if (ret != LZMA_OK) return std::unexpected(xz_error_text(ret));
    stream_.next_in = xz_.data();
    stream_.avail_in = xz_.size();
    return {};
  }

  // Decoded bytes not yet taken, decoding more when none are left; empty at the end of the stream.
  std::expected<std::string_view, std::string> available() {
    while (pos_ == end_ && !ended_) {
      stream_.next_out = reinterpret_cast<std::uint8_t*>(window_.get());
      stream_.avail_out = WINDOW;
      lzma_ret ret = lzma_code(&stream_, LZMA_FINISH);
      pos_ = 0;
      end_ = WINDOW - stream_.avail_out;
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
        if (stream_.avail_in != 0) return std::unexpected(xz_error_text(LZMA_DATA_ERROR));
      } else if (ret != LZMA_OK) {
        return std::unexpected(xz_error_text(ret));
      }
    }
    return std::string_view(window_.get() + pos_, end_ - pos_);
  }
  void take(size_t n) { pos_ += n; }

  // Exactly `n` bytes appended to `out`; false when the stream ends first.
  std::expected<bool, std::string> read(size_t n, std::string& out) {
    while (n > 0) {
      const std::string_view bytes = TRY(available());
      if (bytes.empty()) return false;
      size_t part = std::min(n, bytes.size());
      out.append(bytes.data(), part);
      take(part);
      n -= part;
    }
    return true;
  }

 private:
  std::span<const unsigned char> xz_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::unique_ptr<char[]> window_;
  size_t pos_ = 0, end_ = 0;
  bool ended_ = false;
};

struct LocalEntry {
  std::string name;
  std::uint32_t crc;
  std::uint32_t size;
};

// The local header whose signature was read; the stream then stands at the entry's data.
std::expected<LocalEntry, std::string> read_local_header(XzWindow& in) {
  std::string header;
  const bool got = TRY(in.read(LOCAL_HEADER_SIZE - 4, header));
  if (!got) return std::unexpected(NOT_A_ZIP);
  core::ByteView h = bytes_of(header);  // offsets below are those of the header less its signature
  std::uint16_t flags = core::get_le16(h, 2), method = core::get_le16(h, 4);
  std::uint32_t compressed = core::get_le32(h, 14), size = core::get_le32(h, 18);
  if (method != 0 || (flags & (DATA_DESCRIPTOR_FLAG | ENCRYPTED_FLAG)) || compressed != size || size == UINT32_MAX)
    return std::unexpected(NOT_STORED);
  LocalEntry entry{{}, core::get_le32(h, 10), size};
  std::string extra;
  if (auto name = in.read(core::get_le16(h, 22), entry.name); !name || !*name)
    return std::unexpected(name ? NOT_A_ZIP : name.error());
  if (auto skipped = in.read(core::get_le16(h, 24), extra); !skipped || !*skipped)
    return std::unexpected(skipped ? NOT_A_ZIP : skipped.error());
  return entry;
}

// Writes the entry's data to `target` (nothing: only passes over it), checking its CRC-32. Data
// that lies whole in the window is written from there; only an entry that straddles windows is
// gathered in `spill`.
std::expected<void, std::string> copy_entry(XzWindow& in, const LocalEntry& entry, const std::string* target,
                                            std::string& spill) {
  std::uint32_t crc = 0;
  size_t left = entry.size;
  std::string_view whole;
  spill.clear();
  while (left > 0) {
    const std::string_view bytes = TRY(in.available());
    if (bytes.empty()) return std::unexpected(NOT_A_ZIP);
    std::string_view part = bytes.substr(0, left);
    crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(part.data()), part.size(), crc);
    if (part.size() == entry.size) whole = part;
    else if (target) spill.append(part);
    in.take(part.size());
    left -= part.size();
  }
  if (crc != entry.crc) return std::unexpected(CRC_ERROR);
  if (!target) return {};
  return platform::write_file(*target, whole.empty() ? std::string_view(spill) : whole);
}

// One entry: its safe place below `folder`, its folder, its file.
class EntryWriter {
 public:
  EntryWriter(std::string_view folder, UnsafeEntry policy) : folder_(folder), policy_(policy) {}

  std::expected<void, std::string> write(XzWindow& in, const LocalEntry& entry) {
    std::string name = entry_name_text(entry.name);
    auto safe = safe_entry_path(name);
    if (!safe || (safe->rooted && policy_ == UnsafeEntry::fail)) {
      if (policy_ == UnsafeEntry::skip) return copy_entry(in, entry, nullptr, spill_);
      return std::unexpected("unsafe path in archive: " + name);
    }
    std::string target = core::join_path(folder_, safe->path);
    if (!name.empty() && core::is_path_separator(name.back())) {
      if (auto made = make_folder(target); !made) return made;
      return copy_entry(in, entry, nullptr, spill_);
    }
    if (auto made = make_folder(core::parent_of(target)); !made) return made;
    return copy_entry(in, entry, &target, spill_);
  }

 private:
  // Entries of one folder follow each other: the folder is made once for all of them.
  std::expected<void, std::string> make_folder(std::string_view path) {
    if (path == made_) return {};
    if (auto made = platform::create_directories(path); !made) return made;
    made_.assign(path);
    return {};
  }

  std::string folder_;
  UnsafeEntry policy_;
  std::string made_;
  std::string spill_;
};

// The central directory and end record after the last entry: read to the end of the stream (so
// the xz check is verified), and the end record's entry count must match what was written.
std::expected<void, std::string> check_end(XzWindow& in, std::string rest, size_t entries) {
  for (;;) {
    const std::string_view bytes = TRY(in.available());
    if (bytes.empty()) break;
    rest.append(bytes);
    in.take(bytes.size());
  }
  size_t at = rest.rfind(std::string_view("PK\x05\x06", 4));
  if (at == std::string::npos || rest.size() - at < END_RECORD_SIZE) return std::unexpected(NOT_A_ZIP);
  if (core::get_le16(bytes_of(rest), at + 10) != entries) return std::unexpected(NOT_A_ZIP);
  return {};
}

}  // namespace

std::expected<void, std::string> extract_xz_zip(std::span<const unsigned char> xz, std::string_view folder,
                                                UnsafeEntry policy) {
  XzWindow in(xz);
  if (auto started = in.start(); !started) return started;
  EntryWriter writer(folder, policy);
  size_t entries = 0;
  for (;;) {
    std::string signature;
    const bool got = TRY(in.read(4, signature));
    if (!got) return std::unexpected(NOT_A_ZIP);
    std::uint32_t kind = core::get_le32(bytes_of(signature), 0);
    if (kind == CENTRAL_HEADER || kind == END_RECORD) return check_end(in, std::move(signature), entries);
    if (kind != LOCAL_HEADER) return std::unexpected(NOT_A_ZIP);
    const LocalEntry entry = TRY(read_local_header(in));
    if (auto written = writer.write(in, entry); !written) return written;
    ++entries;
  }
}

}  // namespace quorvant::shell
