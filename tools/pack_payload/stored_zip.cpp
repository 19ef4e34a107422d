/*
 * Builds a ZIP archive in two growing strings and, separately, wraps any bytes in an xz stream.
 * Each added file appends its header and data to one string and a matching directory record to the
 * other; finish joins them and adds the end record. Since finish changes nothing, more files can
 * be added afterwards and it can be called again.
 */
#include "stored_zip.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

#include <lzma.h>
#include <zlib.h>

#include "core/little_endian.h"

namespace quorvant::tools {
namespace {

constexpr std::uint16_t VERSION_NEEDED = 20;
constexpr std::uint16_t UTF8_FLAG = 1u << 11;
// The fields are years since 1980, month and day, so this is 0 + 32 + 1 = 33. Month and day count
// from 1, which is why the date is not plain zero.
constexpr std::uint16_t DOS_DATE_1980_01_01 = (0 << 9) | (1 << 5) | 1;

using core::put_le16;
using core::put_le32;

// The loop variable is unsigned because a signed char of 0xC3 would be negative and pass as ASCII.
bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

void StoredZipWriter::add(std::string_view name, std::string_view data) { add_raw(name, data, !is_ascii(name)); }

void StoredZipWriter::add_raw(std::string_view name, std::string_view data, bool utf8_flag) {
  // The payloads stay far below the classic format's limits; passing them is a build fault.
  if (data.size() > std::numeric_limits<std::uint32_t>::max() || body_.size() > std::numeric_limits<std::uint32_t>::max() ||
      name.size() > 0xFFFF || count_ == 0xFFFF)
    std::abort();
  auto crc = static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
  // Taken before anything is appended, so it points at this entry's own header. After a first
  // entry with a 5-byte name and 10 bytes of data, the next offset is 30 + 5 + 10 = 45.
  auto offset = static_cast<std::uint32_t>(body_.size());
  auto size = static_cast<std::uint32_t>(data.size());
  std::uint16_t flags = utf8_flag ? UTF8_FLAG : 0;

  put_le32(body_, 0x04034b50);
  put_le16(body_, VERSION_NEEDED);
  put_le16(body_, flags);
  put_le16(body_, 0);  // stored
  put_le16(body_, 0);  // time 00:00
  put_le16(body_, DOS_DATE_1980_01_01);
  put_le32(body_, crc);
  // Compressed and uncompressed size are the same for a stored entry.
  put_le32(body_, size);
  put_le32(body_, size);
  put_le16(body_, static_cast<std::uint16_t>(name.size()));
  put_le16(body_, 0);
  body_.append(name);
  body_.append(data);

  // Repeats the flags, checksum and sizes of the local header; the two must agree, so change them
  // together.
  put_le32(central_, 0x02014b50);
  put_le16(central_, VERSION_NEEDED);
  put_le16(central_, VERSION_NEEDED);
  put_le16(central_, flags);
  put_le16(central_, 0);
  put_le16(central_, 0);
  put_le16(central_, DOS_DATE_1980_01_01);
  put_le32(central_, crc);
  put_le32(central_, size);
  put_le32(central_, size);
  put_le16(central_, static_cast<std::uint16_t>(name.size()));
  put_le16(central_, 0);  // extra
  put_le16(central_, 0);  // comment
  put_le16(central_, 0);  // disk
  put_le16(central_, 0);  // internal attributes
  put_le32(central_, 0);  // external attributes
  put_le32(central_, offset);
  central_.append(name);
  ++count_;
}

std::string StoredZipWriter::finish() const {
  std::string out = body_ + central_;
  put_le32(out, 0x06054b50);
  put_le16(out, 0);
  put_le16(out, 0);
  // Entries on this disk and entries in total, equal in a single-part archive.
  put_le16(out, count_);
  put_le16(out, count_);
  put_le32(out, static_cast<std::uint32_t>(central_.size()));
  // The directory starts right after the body, so its offset is the body's length.
  put_le32(out, static_cast<std::uint32_t>(body_.size()));
  put_le16(out, 0);
  return out;
}

std::string xz_compress(std::string_view bytes) {
  // Blocks of 1 MiB with their sizes in their headers, so that the program decodes them on several
  // threads; the output does not depend on how many threads encode it.
  lzma_mt options{};
  // The thread count may be reported as 0 when unknown, and the encoder needs at least one.
  options.threads = std::max(1u, std::thread::hardware_concurrency());
  options.block_size = 1u << 20;
  options.preset = 6;
  options.check = LZMA_CHECK_CRC64;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_encoder_mt(&stream, &options) != LZMA_OK) std::abort();
  std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  stream.avail_in = bytes.size();
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  lzma_ret ret;
  // All input is handed over at once, hence LZMA_FINISH from the first call; LZMA_OK means the
  // stream is not yet complete.
  while ((ret = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK) {
    if (stream.avail_out != 0) continue;
    size_t used = out.size();  // block headers can take a stream past the one-block bound
    out.resize(used * 2);
    // Resizing can move the buffer, so the write position is worked out again from the bytes
    // already used.
    stream.next_out = reinterpret_cast<uint8_t*>(out.data()) + used;
    stream.avail_out = out.size() - used;
  }
  if (ret != LZMA_STREAM_END) std::abort();
  // Cuts off the unused tail, leaving only the bytes the encoder wrote.
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  return out;
}

}  // namespace quorvant::tools
