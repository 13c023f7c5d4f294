// The chunk data list record, and the chunk parts that files are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model/guid_map.hpp"
#include "model/ids.hpp"
#include "support/endian.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser::model {

struct ChunkInfo {
  Guid guid;
  uint64_t hash = 0;  // shown as 16 zero-padded lower-case hex digits
  Sha1Hash sha_hash;
  uint8_t group = 0;
  uint32_t window_size = 0;
  uint64_t file_size = 0;  // shown in decimal, as text

  std::string hash_text() const { return support::hex16(hash); }
  std::string file_size_text() const { return std::to_string(file_size); }
};

struct ChunkDataList {
  uint32_t data_size = 0;
  uint8_t data_version = 0;
  uint32_t count = 0;
  std::vector<ChunkInfo> elements;
  // GUID -> index into elements; a repeated GUID maps to its last entry.
  GuidMap chunk_lookup;
};

// A chunk part: a view of its 28 stored bytes (data size, parent GUID,
// offset, size; little-endian) and the chunk-list entry it resolved to, whose
// copy is made when the result is built, so a part costs no per-chunk strings.
class ChunkPart {
 public:
  static constexpr size_t kBytes = 28;

  ChunkPart(const uint8_t* stored, std::optional<uint32_t> chunk)
      : stored_(stored), code_(chunk && *chunk < kNamed ? *chunk : kNone) {}
  // A part that carries no copy, whose parser knew the entry with its GUID.
  static ChunkPart naming(const uint8_t* stored, uint32_t entry) {
    return from_entry(stored, naming_code(entry));
  }
  // The part at `stored` with the entry a list kept for it (entry_code()).
  static ChunkPart from_entry(const uint8_t* stored, uint32_t code) {
    ChunkPart p(stored, std::nullopt);
    p.code_ = code;
    return p;
  }
  // The entry_code() of a part naming `entry`.
  static uint32_t naming_code(uint32_t entry) { return entry < kNamed ? entry | kNamed : kNone; }
  // The entry an entry_code() says a part carries a copy of.
  static std::optional<uint32_t> copied(uint32_t code) {
    return code < kNamed ? std::optional<uint32_t>(code) : std::nullopt;
  }
  // The parent GUID of the part whose 28 bytes stand at `stored`.
  static Guid guid_at(const uint8_t* stored) {
    Guid g;
    std::memcpy(g.bytes.data(), stored + 4, 16);
    return g;
  }

  // Kept as read; a part always spans its 28 bytes.
  uint32_t data_size() const { return support::load_u32_le(stored_); }
  Guid parent_guid() const { return guid_at(stored_); }
  uint32_t offset() const { return support::load_u32_le(stored_ + 20); }
  uint32_t size() const { return support::load_u32_le(stored_ + 24); }
  // The index of the entry this part carries a copy of.
  std::optional<uint32_t> chunk() const { return copied(code_); }
  // The index of the entry with this part's GUID, when the parser knew it
  // (the entry copied, or the one named): then nothing needs to look it up.
  std::optional<uint32_t> entry() const {
    return code_ == kNone ? std::nullopt : std::optional<uint32_t>(code_ & ~kNamed);
  }
  // Both in one word, as lists keep them: an entry copied, an entry named
  // (the top bit set), or none. Entries are indices into a chunk list, which
  // holds far fewer than 2^31.
  uint32_t entry_code() const { return code_; }

 private:
  static constexpr uint32_t kNamed = 0x80000000;
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  const uint8_t* stored_;
  uint32_t code_;
};

}  // namespace vorlen_manifests_parser::model
