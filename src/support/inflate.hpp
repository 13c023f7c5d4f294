// Inflation of a zlib stream (two header bytes, deflate data, Adler-32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "support/text.hpp"

namespace vorlen_manifests_parser::support {

// An owned byte buffer whose bytes are never zero-filled first: the inflater
// overwrites them, and a generous first guess then costs no page it does not use.
//
// A large buffer goes back to its pool (buffer_pool.hpp) when its owner is
// done with it: a large payload inflated into a fresh mapping on every call
// pays a page fault for every page it writes.
class OwnedBytes {
 public:
  OwnedBytes() = default;
  // A kept buffer when one holds `capacity` bytes and not more than twice as
  // many, so that a small payload never pins a large buffer; otherwise a new
  // one. Allocation failure throws std::bad_alloc.
  explicit OwnedBytes(size_t capacity);
  ~OwnedBytes() { release(); }
  OwnedBytes(OwnedBytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        capacity_(std::exchange(o.capacity_, 0)),
        size_(std::exchange(o.size_, 0)) {}
  OwnedBytes& operator=(OwnedBytes&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      capacity_ = std::exchange(o.capacity_, 0);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  OwnedBytes(const OwnedBytes&) = delete;
  OwnedBytes& operator=(const OwnedBytes&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void set_size(size_t n) { size_ = n < capacity_ ? n : capacity_; }
  Bytes view() const { return Bytes(data_, size_); }

 private:
  // Keeps the buffer for the next one, or frees it.
  void release() noexcept;

  uint8_t* data_ = nullptr;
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
