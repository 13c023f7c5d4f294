// Large buffers kept from one call for the next, instead of handed back to
// the allocator: a large buffer freed and allocated again is a fresh
// mapping, every page of which faults again when written, and a buffer made
// on a worker but freed on the JavaScript thread makes that thread trim the
// worker's allocator arena. A pool keeps a few of one kind, up to a bound in
// bytes, for any thread; release_pooled_buffers() empties every pool at
// once, which the host does once its calls have been idle for a while.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/threads.hpp"

namespace vorlen_manifests_parser::support {

// Bytes of uninitialised memory.
struct RawBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
};

// The bytes a buffer holds on to, and emptying it for the next user.
inline size_t pooled_bytes(const RawBuffer& b) {
  return b.capacity;
}
template <class T>
size_t pooled_bytes(const std::vector<T>& b) {
  return b.capacity() * sizeof(T);
}
inline size_t pooled_bytes(const std::string& b) {
  return b.capacity();
}
inline void empty_for_reuse(RawBuffer&) {}
template <class T>
void empty_for_reuse(std::vector<T>& b) {
  b.clear();
}
inline void empty_for_reuse(std::string& b) {
  b.clear();
}

// Empties every pool.
void release_pooled_buffers();

namespace detail {
// Adds a pool's `clear` to what release_pooled_buffers() runs.
void register_pool(void (*clear)());
}  // namespace detail

// The pool of one kind of buffer: at most `MaxKept` of them and `MaxBytes`
// in all, none smaller than `Smallest` bytes (the heap's own free lists serve
// those at no cost).
template <class Buffer, size_t MaxKept, size_t MaxBytes, size_t Smallest = 1>
class BufferPool {
 public:
  static BufferPool& get() {
    // Never destroyed: buffers come back until exit.
    static BufferPool* pool = [] {
      auto* p = new BufferPool;
      detail::register_pool([] { get().clear(); });
      return p;
    }();
    return *pool;
  }

  // With `at_least` 0, the buffer given back last; otherwise the smallest
  // kept one of at least `at_least` bytes and at most twice that, so that a
  // small need never pins a large buffer. An empty Buffer when none fits.
  Buffer take(size_t at_least = 0) {
    if (at_least != 0 && at_least < Smallest) return Buffer();
    LockGuard lock(mutex_);
    size_t best = MaxKept;
    if (at_least == 0) {
      if (count_ > 0) best = count_ - 1;
    } else {
      for (size_t i = 0; i < count_; ++i) {
        const size_t c = pooled_bytes(kept_[i]);
        if (c >= at_least && c / 2 <= at_least &&
            (best == MaxKept || c < pooled_bytes(kept_[best]))) {
          best = i;
        }
      }
    }
    if (best == MaxKept) return Buffer();
    Buffer b = std::move(kept_[best]);
    bytes_ -= pooled_bytes(b);
    --count_;
    if (best != count_) kept_[best] = std::move(kept_[count_]);
    kept_[count_] = Buffer();
    return b;
  }

  // Keeps `b` when there is room; frees it otherwise. Either way `b` is left
  // empty. Allocates nothing.
  void give(Buffer& b) noexcept {
    const size_t size = pooled_bytes(b);
    if (size == 0) return;
    if (size >= Smallest) {
      empty_for_reuse(b);
      LockGuard lock(mutex_);
      if (count_ < MaxKept && bytes_ + size <= MaxBytes) {
        bytes_ += size;
        kept_[count_++] = std::move(b);
        b = Buffer();
        return;
      }
    }
    b = Buffer();
  }

  void clear() {
    Buffer dropped[MaxKept];
    {
      LockGuard lock(mutex_);
      for (size_t i = 0; i < count_; ++i) dropped[i] = std::move(kept_[i]);
      count_ = 0;
      bytes_ = 0;
    }
  }

 private:
  BufferPool() = default;
  Mutex mutex_;
  Buffer kept_[MaxKept] = {};
  size_t count_ = 0;
  size_t bytes_ = 0;
};

}  // namespace vorlen_manifests_parser::support
