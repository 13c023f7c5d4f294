// Inflation of a zlib stream (two header bytes, deflate data, Adler-32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/text.hpp"

namespace vorlen_manifests_parser::support {

// An owned byte buffer whose bytes are never zero-filled first: the inflater
// overwrites them, and a generous first guess then costs no page it does not use.
class OwnedBytes {
 public:
  OwnedBytes() = default;
  explicit OwnedBytes(size_t capacity)
      : data_(capacity ? new uint8_t[capacity] : nullptr), capacity_(capacity) {}

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void set_size(size_t n) { size_ = n < capacity_ ? n : capacity_; }
  Bytes view() const { return Bytes(data_.get(), size_); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

struct InflateResult {
  OwnedBytes bytes;
  // Empty on success; otherwise "Truncated input stream", "Adler32 checksum
  // mismatch", "Invalid input data" or the size-limit refusal.
  std::string failure;
  bool ok() const { return failure.empty(); }
};

// Inflates the zlib stream that starts at `stream[0]`; bytes after the end of
// the stream are ignored. `size_hint` (the declared inflated size; ignored when
// not positive) only sizes the first buffer. Output longer than `limit` bytes
// is refused. Allocation failure throws std::bad_alloc.
InflateResult inflate_zlib(Bytes stream, int64_t size_hint, uint64_t limit);

}  // namespace vorlen_manifests_parser::support
