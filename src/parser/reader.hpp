// The little-endian cursor through which every binary field is read.
//
// One type serves the three roles (header, payload and bounded reader). It
// never owns bytes: every role reads a span whose owner outlives the reader,
// and `read_bytes` hands out views, so taking a section body costs nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "model/text.hpp"
#include "support/endian.hpp"
#include "support/result.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser::parser {

using support::Bytes;

// Strings longer than this are refused before any byte of them is read.
inline constexpr uint32_t kMaxStringLength = 0x40000000;
// String lists (install tags, prerequisite ids) hold a handful of entries in
// real manifests. A longer list is read through without keeping its entries
// and then refused: 140 million empty entries fit in half a megabyte of zlib
// stream, yet would take gigabytes as strings and more elements than a
// JavaScript array can hold.
inline constexpr uint32_t kMaxStringListCount = 10000;

using support::load_u32_le;
using support::load_u64_le;

class ManifestReader {
 public:
  explicit ManifestReader(Bytes bytes) : bytes_(bytes) {}

  uint64_t position() const { return pos_; }
  void set_position(uint64_t p) { pos_ = p; }
  // Never beyond the end: a position past it is pulled back to the end.
  void skip(uint64_t n) {
    const uint64_t end = bytes_.size();
    pos_ = (pos_ >= end || n >= end - pos_) ? end : pos_ + n;
  }
  // Bytes from the position to the end; 0 when the position is at or beyond it.
  uint64_t remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }
  size_t size() const { return bytes_.size(); }
  Bytes bytes() const { return bytes_; }

  // Up to n bytes, fewer when fewer remain. Never fails.
  Bytes read_bytes(uint64_t n) {
    const uint64_t r = remaining();
    const uint64_t take = n < r ? n : r;
    Bytes out = bytes_.subspan(static_cast<size_t>(take ? pos_ : 0), static_cast<size_t>(take));
    pos_ += take;
    return out;
  }

  Result<uint8_t> read_u8() {
    if (remaining() < 1) return ParseError::end_of_data("Expected 1 byte for u8 but got 0 bytes");
    return bytes_[pos_++];
  }
  Result<uint32_t> read_u32() {
    if (remaining() < 4) return short_read(4, "u32");
    const uint32_t v = load_u32_le(bytes_.data() + pos_);
    pos_ += 4;
    return v;
  }
  Result<int32_t> read_i32() {
    if (remaining() < 4) return short_read(4, "i32");
    const int32_t v = static_cast<int32_t>(load_u32_le(bytes_.data() + pos_));
    pos_ += 4;
    return v;
  }
  Result<uint64_t> read_u64() {
    if (remaining() < 8) return short_read(8, "u64");
    const uint64_t v = load_u64_le(bytes_.data() + pos_);
    pos_ += 8;
    return v;
  }

  // A view of the string's bytes; decoding waits until the text is shown.
  Result<model::Text> read_string() {
    model::Text t;
    if (take_string(t)) return t;
    return read_string_checked();
  }
  // The usual case of read_string, which takes no call and builds no Result:
  // a string that lies whole in the bytes is read into `out`. Otherwise
  // gives false with the reader unmoved; read_string then says why.
  bool take_string(model::Text& out) {
    if (remaining() < 4) return false;
    const uint32_t len = load_u32_le(bytes_.data() + pos_);
    if (len > kMaxStringLength || remaining() - 4 < len) return false;
    out =
        len == 0 ? model::Text() : model::Text(bytes_.subspan(static_cast<size_t>(pos_ + 4), len));
    pos_ += 4 + uint64_t{len};
    return true;
  }
  // The usual case of append_string_list, in the same way: a list whose
  // count and strings all lie whole in the bytes is appended, and its count
  // given in `count`. Otherwise gives false with the reader and `out` as
  // they were.
  bool take_string_list(std::vector<model::Text>& out, uint32_t& count) {
    if (remaining() < 4) return false;
    const uint32_t n = load_u32_le(bytes_.data() + pos_);
    if (n > kMaxStringListCount) return false;
    const uint64_t at = pos_;
    const size_t had = out.size();
    pos_ += 4;
    for (uint32_t i = 0; i < n; ++i) {
      model::Text t;
      if (!take_string(t)) {
        pos_ = at;
        out.resize(had);
        return false;
      }
      out.push_back(t);
    }
    count = n;
    return true;
  }
  Result<std::vector<model::Text>> read_string_list();
  // The same list, appended to `out`; gives the number of strings appended.
  Result<uint32_t> append_string_list(std::vector<model::Text>& out);

 private:
  Result<model::Text> read_string_checked();
  // Consumes what was there, as every short read does.
  ParseError short_read(unsigned width, const char* type);

  Bytes bytes_;
  uint64_t pos_ = 0;
};

}  // namespace vorlen_manifests_parser::parser
