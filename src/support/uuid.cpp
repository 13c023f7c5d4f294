/*
 * Parses by length first: the text's size, plus its braces or prefix where present, picks one
 * written form, and a single digit reader fills the 16 bytes. Only when that fails is the original
 * text scanned again to word the fault, so valid input never pays for the diagnosis. The two
 * passes share no state.
 */
#include "support/uuid.hpp"

#include "support/text.hpp"

namespace vorlen_manifests_parser::support {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr size_t kGroupLengths[5] = {8, 4, 4, 4, 12};

// 32 hex digits, two per byte; with `hyphenated`, a '-' must stand before
// the bytes that start groups 2 to 5 (text offsets 8, 13, 18 and 23). The
// caller has checked the length (32, or 36 with hyphens).
bool take_digits(std::string_view s, bool hyphenated, std::array<uint8_t, 16>& out) {
  size_t i = 0;
  for (size_t k = 0; k < 16; ++k) {
    // Bytes 4, 6, 8 and 10 open groups 2 to 5 because the groups before them hold 4, 2, 2 and 2
    // bytes.
    if (hyphenated && (k == 4 || k == 6 || k == 8 || k == 10)) {
      if (s[i] != '-') return false;
      ++i;
    }
    const int high = hex_digit_value(s[i]), low = hex_digit_value(s[i + 1]);
    // An invalid digit is -1, so the OR is negative if either one is invalid.
    if ((high | low) < 0) return false;
    out[k] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  return true;
}

// Byte length of the UTF-8 character starting at s[i], at least 1.
size_t char_length(std::string_view s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A character cut off by the end of the text is shortened, which keeps the caller's index within
  // bounds.
  if (i + n > s.size()) n = s.size() - i;
  return n;
}

std::string describe_fault(std::string_view text) {
  std::string_view inner = text;
  size_t prefix_chars = 0;
  bool wrapped = false;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    inner = text.substr(1, text.size() - 2);
    prefix_chars = 1;
    wrapped = true;
  } else if (text.substr(0, kUrnPrefix.size()) == kUrnPrefix) {
    inner = text.substr(kUrnPrefix.size());
    prefix_chars = kUrnPrefix.size();
    wrapped = true;
  }

  size_t hyphens = 0;
  size_t chars = 0;
  for (size_t i = 0; i < inner.size(); ++chars) {
    const size_t n = char_length(inner, i);
    if (inner[i] == '-') {
      ++hyphens;
    } else if (n > 1 || hex_digit_value(inner[i]) < 0) {
      // Positions count characters, not bytes, and include the prefix: for "{g}" this is 1 + 0 + 1
      // = 2.
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by "
             "[0-9a-fA-F-], found `" +
             utf8_lossy(as_bytes(inner.substr(i, n))) + "` at " +
             std::to_string(prefix_chars + chars + 1);
    }
    i += n;
  }

  // Wrapped text without hyphens goes on to the group count instead, so 32 digits in braces report
  // 1 group found.
  if (hyphens == 0 && !wrapped) {
    return "invalid length: expected length 32 for simple format, found " +
           std::to_string(text.size());
  }
  if (hyphens != 4) {
    return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  }
  size_t group = 0, start = 0;
  // Running one step past the end closes the last group, which no hyphen follows. Exactly four
  // hyphens keep `group` within the five lengths.
  for (size_t i = 0; i <= inner.size(); ++i) {
    if (i == inner.size() || inner[i] == '-') {
      const size_t len = i - start;
      if (len != kGroupLengths[group]) {
        return "invalid group length in group " + std::to_string(group) + ": expected " +
               std::to_string(kGroupLengths[group]) + ", found " + std::to_string(len);
      }
      ++group;
      start = i + 1;
    }
  }
  // Every check passed, so one of the forms would have matched.
  return "invalid length: expected length 32 for simple format, found " +
         std::to_string(text.size());
}

}  // namespace

UuidParse parse_uuid(std::string_view text) {
  std::array<uint8_t, 16> bytes{};
  bool ok = false;
  if (text.size() == 32) {
    ok = take_digits(text, false, bytes);
  } else if (text.size() == 36) {
    ok = take_digits(text, true, bytes);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    ok = take_digits(text.substr(1, 36), true, bytes);
  } else if (text.size() == 45 && text.substr(0, kUrnPrefix.size()) == kUrnPrefix) {
    ok = take_digits(text.substr(kUrnPrefix.size()), true, bytes);
  }
  if (ok) return {bytes, {}};
  // Bytes decoded before the failure are dropped.
  return {std::nullopt, describe_fault(text)};
}

}  // namespace vorlen_manifests_parser::support
