#include "model/guid_map.hpp"

#include "platform/random.hpp"
#include "support/siphash.hpp"

namespace vorlen_manifests_parser::model {

void GuidMap::reserve(size_t n) {
  size_t cap = 16;
  while (cap < n + n / 2 + 1) cap <<= 1;  // load factor at most 2/3
  if (cap > slots_.size()) rehash(cap);
}

void GuidMap::rehash(size_t capacity) {
  if (slots_.empty()) {
    // Four words from the process's two keys.
    const support::RandomKeys& k = platform::process_random_keys();
    for (uint64_t i = 0; i < 4; ++i) {
      uint8_t tag[16] = {'g', 'u', 'i', 'd', '-', 'm', 'a', 'p', static_cast<uint8_t>(i)};
      secret_[i] = support::siphash13_16(k.k0, k.k1, tag);
    }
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

}  // namespace vorlen_manifests_parser::model
