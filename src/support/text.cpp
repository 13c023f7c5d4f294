/*
 * Turns raw bytes into text: hex digits, GUID and list forms, and UTF-8 with ill-formed parts
 * replaced. The validating and the replacing function share one sequence decoder, so they agree on
 * what is well formed, and both skip ASCII runs eight bytes at a time where they can.
 */
#include "support/text.hpp"

namespace vorlen_manifests_parser::support {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

void append_hex(std::string& out, Bytes bytes) {
  const size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 15];
  }
}

std::string hex(Bytes bytes) {
  std::string s;
  append_hex(s, bytes);
  return s;
}

// `b` must hold at least 16 bytes; their 32 digits and four dashes fill the 36 characters.
void append_guid_text(std::string& out, Bytes b) {
  const size_t at = out.size();
  out.resize(at + 36);
  char* p = out.data() + at;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kDigits[b[i] >> 4];
    *p++ = kDigits[b[i] & 15];
  }
}

std::string hex16(uint64_t v) {
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[i] = kDigits[v & 15];
  return s;
}

// Bytes past `limit` are dropped without a mark: 0a ff with a limit of 1 gives "[0a]".
std::string byte_list(Bytes bytes, size_t limit) {
  std::string s = "[";
  const size_t n = bytes.size() < limit ? bytes.size() : limit;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  s += ']';
  return s;
}

namespace {

// Length of the well-formed sequence starting at p (1..4), or 0 when ill-formed;
// `bad` receives the length of the maximal ill-formed subpart in that case.
inline size_t utf8_seq(const uint8_t* p, size_t n, size_t& bad) {
  const uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  size_t need;
  // Only the second byte's range depends on the first: E0 and F0 raise the floor against overlong
  // forms, ED lowers the ceiling against surrogates, and F4 lowers it to end at U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= n) {
      bad = i;
      return 0;
    }
    const uint8_t c = p[i];
    const uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      // The offending byte is not counted, so decoding resumes on it: E2 82 41 gives 2, and 41 is
      // then read as a letter.
      bad = i;
      return 0;
    }
  }
  return need;
}

size_t ascii_prefix(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(Bytes bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    i += ascii_prefix(p + i, n - i);
    if (i >= n) break;
    size_t bad = 0;
    const size_t len = utf8_seq(p + i, n - i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

TextForm append_utf8_lossy(std::string& out, Bytes bytes) {
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = ascii_prefix(p, n);
  if (i == n) {
    out.append(reinterpret_cast<const char*>(p), n);
    return TextForm::Ascii;
  }
  // An ASCII prefix ends on a sequence boundary, so only the rest needs checking; valid input is
  // then copied whole.
  if (is_valid_utf8(bytes.subspan(i))) {
    out.append(reinterpret_cast<const char*>(p), n);
    return TextForm::Unicode;
  }
  out.reserve(out.size() + n + 8);
  out.append(reinterpret_cast<const char*>(p), i);
  while (i < n) {
    size_t bad = 0;
    const size_t len = utf8_seq(p + i, n - i, bad);
    if (len) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // `bad` is at least 1, so the loop always advances.
      i += bad;
    }
  }
  return TextForm::Unicode;
}

std::string utf8_lossy(Bytes bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace vorlen_manifests_parser::support
