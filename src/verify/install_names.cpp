#include "verify/install_names.hpp"

#include <array>
#include <cstdint>

namespace vorlen_manifests_parser::verify {

namespace {

// Devices that Windows opens whatever the folder or extension ("nul.txt",
// "COM1.tar.gz"); superscript digits count as digits there. In upper case,
// UTF-8.
constexpr std::array<std::string_view, 7> kDevices = {"CON",    "PRN",     "AUX",   "NUL",
                                                      "CONIN$", "CONOUT$", "CLOCK$"};
constexpr std::array<std::string_view, 13> kDigits = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xc2\xb9", "\xc2\xb2", "\xc2\xb3"};
// Longer than any device name in upper case: not one.
constexpr size_t kLongest = 8;

bool is_device(std::string_view upper) {
  for (const std::string_view d : kDevices) {
    if (upper == d) return true;
  }
  for (const std::string_view prefix : {std::string_view("COM"), std::string_view("LPT")}) {
    if (upper.substr(0, 3) != prefix) continue;
    for (const std::string_view digit : kDigits) {
      if (upper.substr(3) == digit) return true;
    }
  }
  return false;
}

// The code point at `s[i]` (well-formed UTF-8, as the host hands names over)
// and its length.
char32_t code_point(std::string_view s, size_t i, size_t& length) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t lead = b(0);
  if (lead < 0x80 || i + 1 >= s.size()) {
    length = 1;
    return lead;
  }
  if (lead < 0xe0 || i + 2 >= s.size()) {
    length = 2;
    return (char32_t{lead & 0x1fu} << 6) | (b(1) & 0x3fu);
  }
  if (lead < 0xf0 || i + 3 >= s.size()) {
    length = 3;
    return (char32_t{lead & 0x0fu} << 12) | (char32_t{b(1) & 0x3fu} << 6) | (b(2) & 0x3fu);
  }
  length = 4;
  return (char32_t{lead & 0x07u} << 18) | (char32_t{b(1) & 0x3fu} << 12) |
         (char32_t{b(2) & 0x3fu} << 6) | (b(3) & 0x3fu);
}

// The characters whose upper case (as JavaScript's toUpperCase gives it, the
// same in every locale) is made only of characters a device name holds; any
// other non-ASCII character makes a base no device name.
std::string_view upper_of(char32_t c) {
  switch (c) {
    case 0xb9:
      return "\xc2\xb9";
    case 0xb2:
      return "\xc2\xb2";
    case 0xb3:
      return "\xc2\xb3";
    case 0xdf:
      return "SS";
    case 0x131:
      return "I";
    case 0x17f:
      return "S";
    case 0xfb00:
      return "FF";
    case 0xfb01:
      return "FI";
    case 0xfb02:
      return "FL";
    case 0xfb03:
      return "FFI";
    case 0xfb04:
      return "FFL";
    case 0xfb05:
    case 0xfb06:
      return "ST";
    default:
      return {};
  }
}

// Whether `base` (a segment up to its first dot, trailing spaces removed)
// names a device once in upper case.
bool reserved(std::string_view base) {
  std::string upper;
  for (size_t i = 0; i < base.size();) {
    size_t length = 1;
    const char32_t c = code_point(base, i, length);
    i += length;
    if (c < 0x80) {
      upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                                           : static_cast<char>(c));
    } else {
      const std::string_view u = upper_of(c);
      if (u.empty()) return false;
      upper += u;
    }
    if (upper.size() > kLongest) return false;
  }
  return is_device(upper);
}

// Why `segment` (one part of a name) is refused, or empty. Windows strips
// trailing dots and spaces, so "..." and ".. " would become "..", and "a."
// would name "a".
std::string_view segment_refusal(std::string_view segment) {
  if (segment.empty()) return "empty path segment";
  if (segment == "." || segment == "..") return "dot segment";
  if (segment.back() == '.' || segment.back() == ' ') return "ends with a dot or a space";
  // A colon is a drive ("C:x") or an alternate data stream ("name:stream").
  if (segment.find(':') != std::string_view::npos) return "contains a colon";
  // Every device name starts with one of these in upper case, and so does
  // no other ASCII character's: most names are taken here.
  const char first = segment.front();
  if (static_cast<uint8_t>(first) < 0x80 &&
      std::string_view("CcPpAaNnLl").find(first) == std::string_view::npos) {
    return {};
  }
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (reserved(base)) return "reserved device name";
  return {};
}

}  // namespace

std::string_view install_path(std::string_view name, std::string& path) {
  path.clear();
  if (name.empty()) return "empty name";
  if (name.find('\0') != std::string_view::npos) return "contains a NUL";
  // "/x", "\x", "\\server\share", "\\?\C:\x", "//?/x": absolute in one
  // system or another.
  if (name.front() == '/' || name.front() == '\\') return "absolute path";
  size_t start = 0;
  for (;;) {
    size_t stop = start;
    while (stop < name.size() && name[stop] != '/' && name[stop] != '\\') ++stop;
    if (const std::string_view why = segment_refusal(name.substr(start, stop - start));
        !why.empty()) {
      return why;
    }
    if (stop == name.size()) break;
    start = stop + 1;
  }
  path.assign(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return {};
}

}  // namespace vorlen_manifests_parser::verify
