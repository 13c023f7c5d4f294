#include "support/siphash.hpp"

#include <chrono>
#include <cstring>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__)
#include <sys/random.h>
#include <unistd.h>
#else
#include <random>
#endif

namespace vorlen_manifests_parser::support {

namespace {
inline uint64_t rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

#define VMP_SIPROUND   \
  do {                 \
    v0 += v1;          \
    v1 = rotl(v1, 13); \
    v1 ^= v0;          \
    v0 = rotl(v0, 32); \
    v2 += v3;          \
    v3 = rotl(v3, 16); \
    v3 ^= v2;          \
    v0 += v3;          \
    v3 = rotl(v3, 21); \
    v3 ^= v0;          \
    v2 += v1;          \
    v1 = rotl(v1, 17); \
    v1 ^= v2;          \
    v2 = rotl(v2, 32); \
  } while (0)

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // the project builds for little-endian targets only
}
}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::update(std::span<const uint8_t> data) {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const uint8_t* p = data.data();
  size_t n = data.size();
  length_ += n;
  while (n && ntail_) {
    tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_);
    --n;
    if (++ntail_ == 8) {
      v3 ^= tail_;
      VMP_SIPROUND;
      v0 ^= tail_;
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; n >= 8; n -= 8, p += 8) {
    const uint64_t m = load_le64(p);
    v3 ^= m;
    VMP_SIPROUND;
    v0 ^= m;
  }
  for (size_t i = 0; i < n; ++i) tail_ |= static_cast<uint64_t>(p[i]) << (8 * ntail_++);
  v0_ = v0, v1_ = v1, v2_ = v2, v3_ = v3;
}

uint64_t SipHasher13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  VMP_SIPROUND;
  v0 ^= b;
  v2 ^= 0xff;
  VMP_SIPROUND;
  VMP_SIPROUND;
  VMP_SIPROUND;
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(uint64_t k0, uint64_t k1, std::span<const uint8_t> data) {
  SipHasher13 h(k0, k1);
  h.update(data);
  return h.finish();
}

namespace {

// Fills `out` from the system's random source; false when none answered.
// The kernel call directly: std::random_device goes through the newest C
// library entry points, which older systems lack.
bool system_random(uint8_t* out, size_t size) {
#if defined(__linux__)
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // ENOSYS before Linux 3.17, or blocked by a sandbox
    }
  }
  if (done == size) return true;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  done = 0;
  while (done < size) {
    ssize_t n = read(fd, out + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  close(fd);
  return done == size;
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__)
  return size <= 256 && getentropy(out, size) == 0;
#else
  try {
    std::random_device rd;
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(rd());
    return true;
  } catch (...) {
    return false;
  }
#endif
}

}  // namespace

const RandomKeys& process_random_keys() {
  static const RandomKeys keys = [] {
    uint64_t words[2] = {0, 0};
    if (!system_random(reinterpret_cast<uint8_t*>(words), sizeof words)) {
      // No random source at all: the clock and this process's addresses
      // still differ between runs, which keeps the keys unguessable enough
      // that crafted input cannot aim at one bucket in advance.
      uint64_t now =
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      uint64_t wall =
          static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
      words[0] = now ^ reinterpret_cast<uintptr_t>(&words);
      words[1] = wall ^ reinterpret_cast<uintptr_t>(&system_random);
      words[1] =
          siphash13(words[0], words[1],
                    std::span<const uint8_t>(reinterpret_cast<uint8_t*>(words), sizeof words));
    }
    return RandomKeys{words[0], words[1]};
  }();
  return keys;
}

}  // namespace vorlen_manifests_parser::support
