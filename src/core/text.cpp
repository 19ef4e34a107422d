/*
 * Checks, converts, trims, splits and compares text, with UTF-8 as the common form between the
 * code pages and UTF-16LE. The UTF-8 side rests on utf8_sequence, which measures one sequence and
 * tells well-formed from ill-formed; decode_at may follow only where the sequence is known to be
 * well-formed. Functions that must decode backwards, or want no error branch, first pass their
 * input through decode_utf8_lossy. The functions share no state beyond constant tables.
 */
#include "core/text.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

namespace quorvant::core {

// Returns the length (1 to 4) of the well-formed sequence at i, or minus the number of bytes (1 to
// 3) that form one ill-formed part. The result is never 0, so a loop stepping by its magnitude
// always advances. The caller keeps i below s.size().
int utf8_sequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need;
  // Bounds for the second byte alone; later bytes take the full 0x80 to 0xBF. The narrowed cases
  // refuse overlong forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF
  // (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // A cut-off sequence counts the bytes that fitted so far: E2 82 at the end of the text gives
    // -2. In E2 41 the second byte does not fit, so the result is -1 and 41 is read again by
    // itself.
    if (i + k >= s.size()) return -k;
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return -k;
  }
  return need + 1;
}

namespace {

// In these tables entry k is the code point of byte 0x80 + k. The order therefore matters:
// decoding indexes by byte, and encode_cp866 turns the position it finds back into a byte.
constexpr std::array<char16_t, 128> CP866_HIGH = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr std::array<char16_t, 128> CP1251_HIGH = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443,
    0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Expects len to be a positive result of utf8_sequence at i and checks nothing itself. For E2 82
// AC with length 3 the parts are 0x2000, 0x80 and 0x2C, together U+20AC.
char32_t decode_at(std::string_view s, size_t i, int len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  switch (len) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
}

}  // namespace

// Picks the shortest form by range: U+0410 becomes D0 90. Surrogates and values above U+10FFFF are
// not checked for, so callers have to replace them beforehand.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    int n = utf8_sequence(bytes, i);
    if (n < 0) return false;
    i += n;
  }
  return true;
}

// Each ill-formed part becomes one U+FFFD, however many bytes it had. One bad byte turns into
// three, so the result may outgrow the reserved size.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    int n = utf8_sequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += -n;
    }
  }
  return out;
}

namespace {
// Twice the input is a starting guess: code points from U+0800 up take three bytes, and the string
// then grows.
std::string decode_single_byte(std::string_view bytes, const std::array<char16_t, 128>& high) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) append_utf8(out, c < 0x80 ? char32_t{c} : char32_t{high[c - 0x80]});
  return out;
}
}  // namespace

std::string decode_cp866(std::string_view bytes) { return decode_single_byte(bytes, CP866_HIGH); }

std::string decode_cp437(std::string_view bytes) { return decode_single_byte(bytes, CP437_HIGH); }

std::string decode_cp1251(std::string_view bytes) { return decode_single_byte(bytes, CP1251_HIGH); }

namespace {

// Calls `each(code point)` for every code point of `utf8`, U+FFFD for each ill-formed part.
template <class F>
void for_each_code_point(std::string_view utf8, F each) {
  for (size_t i = 0; i < utf8.size();) {
    int n = utf8_sequence(utf8, i);
    if (n > 0) {
      each(decode_at(utf8, i, n));
      i += n;
    } else {
      each(U'\uFFFD');
      i += -n;
    }
  }
}

}  // namespace

// Characters outside the table become '?'. So does each ill-formed part, since it arrives as
// U+FFFD, which the table lacks.
std::string encode_cp866(std::string_view utf8) {
  std::string out;
  for_each_code_point(utf8, [&](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      return;
    }
    // The comparison is made at 32 bits, so a code point above U+FFFF cannot match a table entry
    // by its low half.
    auto at = std::find(CP866_HIGH.begin(), CP866_HIGH.end(), c);
    out += at == CP866_HIGH.end() ? '?' : static_cast<char>(0x80 + (at - CP866_HIGH.begin()));
  });
  return out;
}

bool is_valid_utf16le(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return false;
  auto unit = [&](size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) | (static_cast<unsigned char>(bytes[k + 1]) << 8));
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char16_t u = unit(i);
    // A low surrogate is met here only when no high one came before it, since pairs are stepped
    // over below.
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A pair fills bytes i to i + 3, so the bound is tested before the second unit is read.
      if (i + 3 >= bytes.size() || unit(i + 2) < 0xDC00 || unit(i + 2) > 0xDFFF) return false;
      i += 2;
    }
  }
  return true;
}

// Maps one code point to one code point without regard to locale, so "ß" stays as it is instead of
// becoming "SS".
std::string upcase_name(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for_each_code_point(utf8, [&](char32_t c) { append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)))); });
  return out;
}

bool iequals_name(std::string_view a, std::string_view b) { return upcase_name(a) == upcase_name(b); }

// UTF-8 has to be tried first, because every byte sequence decodes as CP866. A single ill-formed
// part sends the whole text to CP866; pure ASCII reads the same either way.
std::string decode_console_output(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : decode_cp866(bytes);
}

std::string_view strip_leading_boms(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

std::string trim_unicode(std::string_view text) {
  // After this the text is well-formed, so the lengths below are positive and stepping back over
  // continuation bytes reaches a lead byte.
  std::string s = decode_utf8_lossy(text);
  size_t begin = 0, end = s.size();
  while (begin < end) {
    int n = utf8_sequence(s, begin);
    if (!is_white_space(decode_at(s, begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    // Finds the start of the last character: for U+00A0, stored as C2 A0, it moves from A0 back to
    // C2 and decodes two bytes.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(s, start, static_cast<int>(end - start)))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string trim_end_unicode(std::string_view text) {
  std::string s = decode_utf8_lossy(text);
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(s, start, static_cast<int>(end - start)))) break;
    end = start;
  }
  s.resize(end);
  return s;
}

// The pieces are views into text, which must outlive them, and their bytes are not changed. Runs
// of white space yield no empty pieces: " a  b" gives "a" and "b".
std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0, piece = std::string_view::npos;
  while (i < text.size()) {
    int n = utf8_sequence(text, i);
    bool blank = n > 0 && is_white_space(decode_at(text, i, n));
    if (n <= 0) n = 1;  // ill-formed: kept in the piece
    if (blank && piece != std::string_view::npos) {
      out.push_back(text.substr(piece, i - piece));
      piece = std::string_view::npos;
    } else if (!blank && piece == std::string_view::npos) {
      piece = i;
    }
    i += static_cast<size_t>(n);
  }
  // A piece still open at the end has no white space after it to close it.
  if (piece != std::string_view::npos) out.push_back(text.substr(piece));
  return out;
}

std::string decode_utf16le_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) | (static_cast<unsigned char>(bytes[k + 1]) << 8));
  };
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char16_t u = unit(i);
    // A high surrogate without a low one after it uses up just its own unit, so the unit that
    // follows is still decoded normally.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{u});
  }
  // An odd last byte cannot form a unit and becomes one U+FFFD.
  if (i < bytes.size()) append_utf8(out, 0xFFFD);
  return out;
}

// Writes no byte order mark. Ill-formed input is replaced first, so each sequence in the loop has
// a positive length.
std::string encode_utf16le(std::string_view text) {
  std::string s = decode_utf8_lossy(text);
  std::string out;
  out.reserve(s.size() * 2);
  auto put = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (size_t i = 0; i < s.size();) {
    int n = utf8_sequence(s, i);
    char32_t c = decode_at(s, i, n);
    i += n;
    if (c >= 0x10000) {
      // The reverse of the pair decoding: U+1F600 less 0x10000 is 0xF600, split into 0x3D and
      // 0x200, giving D83D DE00.
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// Bytes from 0x80 up are left alone, so UTF-8 sequences stay whole and the length does not change.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // Folding A to Z keeps the length, so texts of different sizes cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace quorvant::core
