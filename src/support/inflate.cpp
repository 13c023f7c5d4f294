#include "support/inflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "support/adler32.hpp"
#include "support/buffer_pool.hpp"
#include "support/simd.hpp"
#include "support/threads.hpp"

namespace vorlen_manifests_parser::support {

namespace {

// Deflate cannot expand one input byte into more than 1032 output bytes (a
// 258-byte match coded in two bits); the slack covers the stream's framing.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kRatioSlack = 1024;
// Without a usable declared size, start small and let doubling find the size.
constexpr uint64_t kUnhintedRatio = 4;
constexpr uint64_t kMinFirstBuffer = 64 * 1024;

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() {
    if (d) libdeflate_free_decompressor(d);
  }
};

// libdeflate only says "bad data". zlib tells the three failure classes apart,
// so it re-reads the same input; its output goes to a scratch buffer and is
// dropped, since only the verdict matters.
std::string classify_failure(Bytes in) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) allocation_failed();
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  unsigned char scratch[16 * 1024];
  int rc;
  do {
    zs.next_out = scratch;
    zs.avail_out = sizeof scratch;
    rc = inflate(&zs, Z_NO_FLUSH);
  } while (rc == Z_OK);
  const bool bad_check =
      rc == Z_DATA_ERROR && zs.msg && std::strcmp(zs.msg, "incorrect data check") == 0;
  inflateEnd(&zs);
  if (rc == Z_MEM_ERROR) allocation_failed();
  // Output space is always offered, so a buffer error means the input ran out.
  if (rc == Z_BUF_ERROR) return "Truncated input stream";
  if (bad_check) return "Adler32 checksum mismatch";
  return "Invalid input data";
}

uint64_t first_buffer_size(uint64_t in_size, int64_t size_hint, uint64_t limit) {
  const uint64_t producible = in_size * kMaxDeflateRatio + kRatioSlack;
  uint64_t guess = size_hint > 0 ? static_cast<uint64_t>(size_hint)
                                 : std::max(in_size * kUnhintedRatio, kMinFirstBuffer);
  guess = std::min({guess, producible, limit});
  // Room for a few bytes even when the hint says 1, so tiny streams rarely retry.
  return std::max(guess, std::min<uint64_t>(64, limit));
}

// Payloads are inflated on whichever thread parses and released on whichever
// drops the result; buffers under 1 MiB come from the heap's own free lists.
using PayloadPool = BufferPool<RawBuffer, 2, size_t{64} << 20, size_t{1} << 20>;

// A large payload is written once, front to back, into fresh pages: asking
// for huge pages turns its page faults (about a third of a 100 MB parse) into
// a few hundred. Only a hint; where the system declines it nothing changes.
void prefer_huge_pages([[maybe_unused]] uint8_t* data, [[maybe_unused]] size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kWorthIt = size_t{4} << 20;
  if (size < kWorthIt) return;
  constexpr uintptr_t kPage = 4096;
  const auto from = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
  madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

}  // namespace

OwnedBytes::OwnedBytes(size_t capacity) {
  if (capacity == 0) return;
  RawBuffer kept = PayloadPool::get().take(capacity);
  if (kept.data != nullptr) {
    capacity_ = kept.capacity;
    data_ = kept.data.release();
    return;
  }
  data_ = new uint8_t[capacity];
  capacity_ = capacity;
  prefer_huge_pages(data_, capacity);
}

void OwnedBytes::release() noexcept {
  if (data_ == nullptr) return;
  RawBuffer b{std::unique_ptr<uint8_t[]>(data_), capacity_};
  PayloadPool::get().give(b);
  data_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

InflateResult inflate_zlib(Bytes stream, int64_t size_hint, uint64_t limit) {
  InflateResult result;
  Decompressor dec;
  if (!dec.d) allocation_failed();

  uint64_t capacity = first_buffer_size(stream.size(), size_hint, limit);
  for (;;) {
    result.bytes = OwnedBytes();  // release the smaller buffer before the larger one
    // A kept buffer may be larger; only `capacity` bytes of it are offered.
    result.bytes = OwnedBytes(static_cast<size_t>(capacity));
    size_t in_used = 0;
    size_t out_len = 0;
#if VMP_WASM_SIMD
    const libdeflate_result rc = zlib_decompress(dec.d, stream, result.bytes.data(),
                                                 static_cast<size_t>(capacity), &in_used, &out_len);
#else
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(dec.d, stream.data(), stream.size(), result.bytes.data(),
                                      static_cast<size_t>(capacity), &in_used, &out_len);
#endif
    if (rc == LIBDEFLATE_SUCCESS) {
      result.bytes.set_size(out_len);
      return result;
    }
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
      if (capacity >= limit) {
        result.bytes = OwnedBytes();
        result.failure = "inflated size exceeds the limit of " + std::to_string(limit) + " bytes";
        return result;
      }
      capacity = std::min(capacity * 2, limit);
      continue;
    }
    result.bytes = OwnedBytes();
    result.failure = classify_failure(stream);
    return result;
  }
}

}  // namespace vorlen_manifests_parser::support
