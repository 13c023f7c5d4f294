/*
 * Fills and grows an open-addressed table of three-slot buckets. An insert starts at the bucket
 * its masked hash picks and walks on, wrapping, to the key or a free slot. Growth sends the stored
 * keys back through that same insert.
 */
#include "model/guid_map.hpp"

#include "platform/random.hpp"
#include "support/siphash.hpp"

namespace vorlen_manifests_parser::model {

void GuidMap::reserve(size_t n) {
  size_t buckets = 8;
  while (buckets * 2 < n) buckets <<= 1;  // at most two keys per three slots
  if (buckets > buckets_.size()) rehash(buckets);
}

void GuidMap::rehash(size_t buckets) {
  // Drawn once, while the table is empty: later growth keeps the secrets, so hashes callers
  // already took stay valid.
  if (buckets_.empty()) {
    // Four words from the process's two keys.
    const support::RandomKeys& k = platform::process_random_keys();
    for (uint64_t i = 0; i < 4; ++i) {
      uint8_t tag[16] = {'g', 'u', 'i', 'd', '-', 'm', 'a', 'p', static_cast<uint8_t>(i)};
      secret_[i] = support::siphash13_16(k.k0, k.k1, tag);
    }
  }
  std::vector<Bucket> old = std::move(buckets_);
  buckets_.assign(buckets, Bucket{});
  // Works as a modulus only because bucket counts are powers of two.
  mask_ = buckets - 1;
  size_ = 0;
  for (const Bucket& b : old) {
    for (unsigned s = 0; s < b.fill; ++s) {
      Guid key;
      __builtin_memcpy(key.bytes.data(), b.key[s], 16);
      insert_or_assign(key, b.value[s]);
    }
  }
}

bool GuidMap::insert_or_assign(const Guid& key, uint32_t value) {
  // The secrets are drawn on the first growth, before the hash is taken.
  if (buckets_.empty()) rehash(8);
  return insert_or_assign(key, value, hash(key));
}

bool GuidMap::insert_or_assign(const Guid& key, uint32_t value, uint64_t hash) {
  // Checked before the search, so even an overwrite can grow the table: with 8 buckets holding 16
  // keys, the next call doubles to 16.
  if (buckets_.empty() || size_ + 1 > buckets_.size() * 2) {
    rehash(buckets_.empty() ? 8 : buckets_.size() * 2);
  }
  const Key k = Key::of(key);
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Bucket& b = buckets_[i];
    for (unsigned s = 0; s < b.fill; ++s) {
      if (b.holds(s, k)) {
        b.value[s] = value;
        return false;
      }
    }
    // Keys are never removed, so a bucket with room proves the key is not further on.
    if (b.fill < kSlots) {
      __builtin_memcpy(b.key[b.fill], key.bytes.data(), 16);
      b.value[b.fill] = value;
      ++b.fill;
      ++size_;
      return true;
    }
  }
}

std::optional<uint32_t> GuidMap::find(const Guid& key) const {
  if (buckets_.empty()) return std::nullopt;
  return find(key, hash(key));
}

}  // namespace vorlen_manifests_parser::model
