// A map from 16 GUID bytes to a u32, with open addressing and a hash keyed at
// random per process: its keys come from the input, so a fixed hash would let a
// crafted manifest turn every lookup into a scan.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "parser/reader.hpp"

namespace vorlen_manifests_parser::support {

class GuidMap {
 public:
  GuidMap() = default;
  // Room for n keys without growth. Callers bound n by what the input can hold.
  void reserve(size_t n);
  // Inserts or overwrites; returns true when the key was new.
  bool insert_or_assign(const parser::Guid& key, uint32_t value);
  std::optional<uint32_t> find(const parser::Guid& key) const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Slot {
    parser::Guid key;
    uint32_t value;
    bool used;
  };
  uint64_t hash(const parser::Guid& key) const;
  void rehash(size_t capacity);

  std::vector<Slot> slots_;
  size_t size_ = 0;
  size_t mask_ = 0;
};

}  // namespace vorlen_manifests_parser::support
