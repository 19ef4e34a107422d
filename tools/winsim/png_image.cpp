/*
 * Builds PNG files in memory as byte strings. The image writer puts a filter byte before each
 * pixel row, wraps the rows in an uncompressed zlib stream and frames the result as checksummed
 * chunks. The icon maker hashes its input, paints tiles from the digest and hands the pixels to
 * that writer, so equal content gives an equal icon.
 */
#include "png_image.h"

#include <array>

#include "core/sha256.h"

namespace winsim {
namespace {

std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
}

// The length counts the data alone, while the CRC covers type and data, hence the joined body.
void chunk(std::string& out, std::string_view type, std::string_view data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  put32(out, crc32(body));
}

// A zlib stream of stored deflate blocks.
std::string zlib_stored(std::string_view raw) {
  std::string out = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    // Adler-32 over the uncompressed bytes; reducing at each step keeps both sums below 65521, so
    // they fit 16 bits each when packed at the end.
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  size_t pos = 0;
  // A block's length field has 16 bits, so 70000 bytes become blocks of 65535 and 4465, with the
  // final flag on the second. Testing at the end gives empty input its one final block.
  do {
    size_t n = std::min<size_t>(raw.size() - pos, 65535);
    out += static_cast<char>(pos + n == raw.size() ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(raw.substr(pos, n));
    pos += n;
  } while (pos < raw.size());
  put32(out, b << 16 | a);
  return out;
}

}  // namespace

std::string png_image(std::uint32_t width, std::uint32_t height, std::string_view rgba) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, width);
  put32(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter method, no interlace
  chunk(out, "IHDR", header);
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    raw.append(rgba.substr(static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4));
  }
  chunk(out, "IDAT", zlib_stored(raw));
  chunk(out, "IEND", "");
  return out;
}

std::string icon_png_of(std::string_view content) {
  quorvant::core::Sha256 sha;
  sha.update(content);
  std::string digest = sha.finish();
  std::string rgba;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Pixel x=9, y=17 lies in tile 2*4+1 = 9 and takes digest bytes 18, 19 and 25. From tile 13
      // on the third index wraps: 33 becomes 1.
      size_t tile = static_cast<size_t>((y / 8) * 4 + x / 8);  // 16 tiles, two digest bytes each
      rgba += digest[tile * 2];
      rgba += digest[(tile * 2 + 1) % 32];
      rgba += digest[(tile * 2 + 7) % 32];
      rgba += '\xFF';
    }
  return png_image(32, 32, rgba);
}

}  // namespace winsim
