#include "support/buffer_pool.hpp"

#include <array>

namespace vorlen_manifests_parser::support {

namespace {

// One per kind of buffer; a handful in all.
constexpr size_t kMaxPools = 16;

struct Pools {
  Mutex mutex;
  std::array<void (*)(), kMaxPools> clear{};
  size_t count = 0;
};

Pools& pools() {
  static auto* all = new Pools;  // never destroyed: pools are used until exit
  return *all;
}

}  // namespace

namespace detail {

void register_pool(void (*clear)()) {
  Pools& p = pools();
  LockGuard lock(p.mutex);
  // More kinds than this are a mistake of ours; such a pool is never emptied
  // by release_pooled_buffers but still bounded.
  if (p.count < kMaxPools) p.clear[p.count++] = clear;
}

}  // namespace detail

void release_pooled_buffers() {
  Pools& p = pools();
  std::array<void (*)(), kMaxPools> clear{};
  size_t n = 0;
  {
    LockGuard lock(p.mutex);
    clear = p.clear;
    n = p.count;
  }
  for (size_t i = 0; i < n; ++i) clear[i]();
}

}  // namespace vorlen_manifests_parser::support
