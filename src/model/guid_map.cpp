#include "model/guid_map.hpp"

#include "support/siphash.hpp"

namespace vorlen_manifests_parser::model {

namespace {
// Two 8-byte compares instead of a call to memcmp.
inline bool same(const Guid& a, const Guid& b) {
  uint64_t a0, a1, b0, b1;
  __builtin_memcpy(&a0, a.bytes.data(), 8);
  __builtin_memcpy(&a1, a.bytes.data() + 8, 8);
  __builtin_memcpy(&b0, b.bytes.data(), 8);
  __builtin_memcpy(&b1, b.bytes.data() + 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}
}  // namespace

uint64_t GuidMap::hash(const Guid& key) const {
  return support::siphash13_16(k0_, k1_, key.bytes.data());
}

void GuidMap::reserve(size_t n) {
  size_t cap = 16;
  while (cap < n + n / 2 + 1) cap <<= 1;  // load factor at most 2/3
  if (cap > slots_.size()) rehash(cap);
}

void GuidMap::rehash(size_t capacity) {
  if (slots_.empty()) {
    const support::RandomKeys& k = support::process_random_keys();
    k0_ = k.k0;
    k1_ = k.k1;
  }
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{{}, 0, false});
  mask_ = capacity - 1;
  size_ = 0;
  for (const Slot& s : old) {
    if (s.used) insert_or_assign(s.key, s.value);
  }
}

bool GuidMap::insert_or_assign(const Guid& key, uint32_t value) {
  if (slots_.empty() || (size_ + 1) * 3 > slots_.size() * 2) {
    rehash(slots_.empty() ? 16 : slots_.size() * 2);
  }
  for (size_t i = hash(key) & mask_;; i = (i + 1) & mask_) {
    Slot& s = slots_[i];
    if (!s.used) {
      s = Slot{key, value, true};
      ++size_;
      return true;
    }
    if (same(s.key, key)) {
      s.value = value;
      return false;
    }
  }
}

std::optional<uint32_t> GuidMap::find(const Guid& key) const {
  if (slots_.empty()) return std::nullopt;
  return find(key, hash(key));
}

std::optional<uint32_t> GuidMap::find(const Guid& key, uint64_t h) const {
  if (slots_.empty()) return std::nullopt;
  for (size_t i = h & mask_;; i = (i + 1) & mask_) {
    const Slot& s = slots_[i];
    if (!s.used) return std::nullopt;
    if (same(s.key, key)) return s.value;
  }
}

}  // namespace vorlen_manifests_parser::model
