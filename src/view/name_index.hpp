#pragma once

// Finding a view's file by name without a host: per file name (as callers see
// it), its first file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/manifest.hpp"

namespace vorlen_manifests_parser::view {

// The file columns of a manifest, or empty ones when it has no file list.
const model::FileColumns& files_of(const model::Manifest& m);

// A name hashed with the process's random keys, so no input can crowd one
// probe sequence of a table keyed by it.
uint64_t name_hash(std::string_view v);

// Open addressing over slots of (hash's top half << 32 | index + 1).
class NameIndex {
 public:
  void build(const model::FileColumns& files);
  bool built() const { return built_; }
  size_t bytes() const { return slots_.capacity() * sizeof(uint64_t); }

  std::optional<uint32_t> find(const model::FileColumns& files, std::string_view name) const {
    return find(files, name, name_hash(name));
  }

 private:
  std::optional<uint32_t> find(const model::FileColumns& files, std::string_view name,
                               uint64_t h) const;

  std::vector<uint64_t> slots_;
  bool built_ = false;
};

}  // namespace vorlen_manifests_parser::view
