#pragma once

// The writer behind lay_out: columns and deduplicated texts, one call per
// field. Only layout.cpp includes it; its record writers drive it.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "model/manifest.hpp"
#include "result/columns.hpp"
#include "result/lookup_text.hpp"
#include "result/schema_fields.hpp"
#include "result/sizes.hpp"

namespace vorlen_manifests_parser::result::detail {

using schema::Kind;
using schema::Rec;
using schema::Wrote;

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Fixed-width texts written into a caller's buffer, so that making one costs
// no allocation.
inline void hex_text(char* out, std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) {
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 15];
  }
}
inline void guid_text(char* out, const std::array<uint8_t, 16>& b) {
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHexDigits[b[i] >> 4];
    *out++ = kHexDigits[b[i] & 15];
  }
}
inline void hex16_text(char* out, uint64_t v) {
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHexDigits[v & 15];
}

// Writes the columns and every text, deduplicated where texts repeat, in the
// order the strings table will hold them. The record writers (`…Fields` of
// layout.cpp) say which of these each field goes through.
class Layout {
 public:
  // `share`: repeated texts are made once. A piece of a few records is laid
  // out without the tables that takes, which would cost more than it saves.
  explicit Layout(Columns& out, bool share = true)
      : out_(out), tables_(share ? std::make_unique<Tables>() : nullptr) {}

  Wrote<Kind::k_u32> u32(uint32_t v) {
    out_.words.push_back(v);
    return {};
  }
  Wrote<Kind::k_i32> i32(int32_t v) {
    out_.words.push_back(static_cast<uint32_t>(v));
    return {};
  }
  Wrote<Kind::k_bool> boolean(bool v) {
    out_.words.push_back(v ? 1 : 0);
    return {};
  }
  Wrote<Kind::k_f64> f64(double v) {
    out_.doubles.push_back(v);
    return {};
  }

  // A field with no writer of its own, by the type of its record member.
  Wrote<Kind::k_u32> plain(uint32_t v) { return u32(v); }
  Wrote<Kind::k_u32> plain(uint16_t v) { return u32(v); }
  Wrote<Kind::k_u32> plain(uint8_t v) { return u32(v); }
  Wrote<Kind::k_i32> plain(int32_t v) { return i32(v); }
  Wrote<Kind::k_bool> plain(bool v) { return boolean(v); }
  Wrote<Kind::k_f64> plain(double v) { return f64(v); }
  Wrote<Kind::k_text> plain(const model::Text& t) { return text(t); }
  Wrote<Kind::k_text, Rec::r_none, true> plain(const std::optional<model::Text>& t) {
    return optional_text(t);
  }

  // ---- texts ----------------------------------------------------------------

  Wrote<Kind::k_text> text(const model::Text& t) {
    out_.words.push_back(push_decoded(t));
    return {};
  }
  Wrote<Kind::k_text, Rec::r_none, true> optional_text(const std::optional<model::Text>& t) {
    out_.words.push_back(t ? push_decoded(*t) : kNone);
    return {};
  }
  // Texts that repeat across files (link targets, tags, MIME types) are made
  // once; equal strings cannot be told apart in JavaScript.
  Wrote<Kind::k_text> shared_text(const model::Text& t) {
    out_.words.push_back(push_shared(t));
    return {};
  }
  Wrote<Kind::k_text> hex(std::span<const uint8_t> bytes) {
    char text[64];
    hex_text(text, bytes);
    out_.words.push_back(push(std::string_view(text, 2 * bytes.size()), 0));
    return {};
  }
  // Fixed-width texts of the records of the list being laid out go into the
  // list's block, one text for all of them instead of one each.
  // A list whose block would be longer than the host's longest string has
  // none, and such texts are made one by one like any other.
  Wrote<Kind::k_text, Rec::r_none, false, 16> block_hex16(uint64_t v) {
    char text[16];
    hex16_text(text, v);
    in_block(std::string_view(text, 16));
    return {};
  }
  Wrote<Kind::k_text, Rec::r_none, false, 40> block_hex(std::span<const uint8_t, 20> bytes) {
    char text[40];
    hex_text(text, bytes);
    in_block(std::string_view(text, 40));
    return {};
  }
  Wrote<Kind::k_text> hex16(uint64_t v) {
    char text[16];
    hex16_text(text, v);
    out_.words.push_back(push(std::string_view(text, 16), 0));
    return {};
  }
  // Chunk sizes repeat (most chunks are full-sized), so recent ones are kept
  // in a small direct-mapped table: every lookup is one slot, whatever the
  // input, and a miss only costs a fresh string.
  Wrote<Kind::k_text> decimal(uint64_t v) {
    char text[24];
    const auto make = [&] {
      const auto end = std::to_chars(text, text + sizeof text, v).ptr;
      return push(std::string_view(text, static_cast<size_t>(end - text)), 0);
    };
    if (!tables_) {
      out_.words.push_back(make());
      return {};
    }
    DecimalSlot& slot = tables_->decimals[(v * 0x9E3779B97F4A7C15ull) >> (64 - kDecimalBits)];
    if (!slot.used || slot.value != v) slot = DecimalSlot{v, make(), true};
    out_.words.push_back(slot.index);
    return {};
  }
  Wrote<Kind::k_list, Rec::r_text> text_list(std::span<const model::Text> items) {
    out_.words.push_back(static_cast<uint32_t>(items.size()));
    for (const model::Text& item : items) text(item);
    return {};
  }
  Wrote<Kind::k_list, Rec::r_text> shared_text_list(std::span<const model::Text> items) {
    out_.words.push_back(static_cast<uint32_t>(items.size()));
    for (const model::Text& item : items) shared_text(item);
    return {};
  }

  // ---- chunks and the parts that name them ----------------------------------

  // A chunk's GUID text, kept for the parts that name the chunk.
  Wrote<Kind::k_text> chunk_guid(const model::Guid& guid) {
    char text[36];
    guid_text(text, guid.bytes);
    const uint32_t at = push(std::string_view(text, 36), kKey);
    guid_refs_.push_back(at);
    out_.words.push_back(at);
    return {};
  }
  // A part with its chunk shares the chunk's GUID text.
  Wrote<Kind::k_text> parent_guid(const model::ChunkPart& p) {
    // The parser's own entry names this GUID; one found in the lookup is
    // checked, as the lookup keeps a repeated GUID's last entry only.
    const std::optional<uint32_t> entry = p.entry();
    if (entry && *entry < guid_refs_.size()) {
      out_.words.push_back(guid_refs_[*entry]);
      return {};
    }
    // A piece of files has no chunks' texts; a large one makes each GUID
    // its parts name once.
    if (entry && *entry < piece_guids_.size()) {
      uint32_t& at = piece_guids_[*entry];
      if (at == kNone) {
        char text[36];
        guid_text(text, p.parent_guid().bytes);
        at = push(std::string_view(text, 36), 0);
      }
      out_.words.push_back(at);
      return {};
    }
    const std::optional<uint32_t> known =
        chunks_ && !guid_refs_.empty() ? chunks_->chunk_lookup.find(p.parent_guid()) : std::nullopt;
    if (known && *known < guid_refs_.size() && chunks_->elements[*known].guid == p.parent_guid()) {
      out_.words.push_back(guid_refs_[*known]);
    } else {
      char text[36];
      guid_text(text, p.parent_guid().bytes);
      out_.words.push_back(push(std::string_view(text, 36), 0));
    }
    return {};
  }
  Wrote<Kind::k_ref, Rec::r_chunk, true> chunk_ref(const model::ChunkPart& p) {
    out_.words.push_back(chunk_index(p));
    return {};
  }
  // The lookup's keys in list order, each GUID kept only at the index the
  // lookup holds: every key once, in an order that does not depend on the
  // map's random keys.
  Wrote<Kind::k_lookup, Rec::r_chunk> chunk_lookup(const model::ChunkDataList& list) {
    const size_t at = out_.words.size();
    out_.words.push_back(0);
    uint32_t keys = 0;
    each_lookup_entry(list, [&](uint32_t i) {
      out_.words.push_back(i);
      ++keys;
    });
    out_.words[at] = keys;
    return {};
  }

  // ---- records and lists ----------------------------------------------------

  template <class Fields>
  Wrote<Kind::k_record, Fields::kRecord> record(const typename Fields::Record& r) {
    static_assert(!Fields::kBlock, "a record with fields of a width is laid out in lists only");
    Fields::lay_out(*this, r);
    return {};
  }
  template <class Fields>
  Wrote<Kind::k_record, Fields::kRecord, true> optional_record(
      const std::optional<typename Fields::Record>& r) {
    static_assert(!Fields::kBlock, "a record with fields of a width is laid out in lists only");
    out_.words.push_back(r ? 1 : 0);
    if (r) Fields::lay_out(*this, *r);
    return {};
  }
  // Over a span of records, or a list that makes each when asked for.
  template <class Fields, class Items>
  Wrote<Kind::k_list, Fields::kRecord> list(const Items& items) {
    out_.words.push_back(static_cast<uint32_t>(items.size()));
    if constexpr (Fields::kBlock) {
      // The block's index, known once its records are laid out.
      const size_t at = out_.words.size();
      out_.words.push_back(kNone);
      blocked_ = Fields::kBlockWidth * items.size() <= kLongestHostString;
      block_.clear();
      if (blocked_) block_.reserve(Fields::kBlockWidth * items.size());
      for (const auto& item : items) Fields::lay_out(*this, item);
      if (blocked_) out_.words[at] = push(block_, 0);
      blocked_ = false;
    } else {
      for (const auto& item : items) Fields::lay_out(*this, item);
    }
    return {};
  }

  // `with_guids`: the chunks' GUID texts are laid out too, and the parts
  // share them.
  // `piece_parts`: about how many parts a piece of files (no chunks' texts)
  // holds; when they are many for the chunks, each GUID text is made once.
  void set_chunks(const model::ChunkDataList* chunks, bool with_guids = true,
                  size_t piece_parts = 0) {
    chunks_ = chunks;
    if (chunks_ && with_guids) guid_refs_.reserve(chunks_->elements.size());
    if (chunks_ && !with_guids && piece_parts >= chunks_->elements.size() / 4) {
      piece_guids_.assign(chunks_->elements.size(), kNone);
    }
  }

 private:
  uint32_t chunk_index(const model::ChunkPart& p) const {
    const size_t count = chunks_ ? chunks_->elements.size() : 0;
    const std::optional<uint32_t> chunk = p.chunk();
    return chunk && *chunk < count ? *chunk : kNone;
  }

  void in_block(std::string_view v) {
    if (!blocked_) {
      out_.words.push_back(push(v, 0));
      return;
    }
    out_.words.push_back(static_cast<uint32_t>(block_.size()));
    block_.append(v);
  }
  uint32_t push(std::string_view v, uint64_t flag) {
    out_.text_bytes.append(v);
    out_.text_ends.push_back(out_.text_bytes.size() | flag);
    return next_++;
  }
  // Like the chunk sizes, repeated texts go through a direct-mapped table of
  // recent ones, so a lookup costs one slot and one compare, whatever the
  // input.
  // Every text of a record is decoded here, as it goes into the table.
  uint32_t push_decoded(const model::Text& t) {
    const support::TextForm form = t.append_decoded(out_.text_bytes);
    out_.text_ends.push_back(out_.text_bytes.size() |
                             (form == support::TextForm::Ascii ? 0 : kNotAscii));
    return next_++;
  }
  // Keyed by the stored bytes: equal bytes are equal texts.
  uint32_t push_shared(const model::Text& t) {
    const std::string_view v = t.raw();
    if (!tables_) return push_decoded(t);
    TextSlot& slot = tables_->texts[text_slot(v)];
    if (slot.used && std::string_view(slot.data, slot.size) == v) return slot.index;
    const uint32_t at = push_decoded(t);
    slot = TextSlot{v.data(), v.size(), at, true};
    return at;
  }
  // The length and up to eight bytes from each end, mixed.
  static size_t text_slot(std::string_view v) {
    uint64_t head = 0, tail = 0;
    const size_t n = v.size() < 8 ? v.size() : 8;
    std::memcpy(&head, v.data(), n);
    std::memcpy(&tail, v.data() + v.size() - n, n);
    const uint64_t h = (head ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ v.size()) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> (64 - kTextBits));
  }
  struct TextSlot {
    const char* data = nullptr;  // a view into the record being converted
    size_t size = 0;
    uint32_t index = 0;
    bool used = false;
  };
  static constexpr unsigned kTextBits = 10;
  struct DecimalSlot {
    uint64_t value = 0;
    uint32_t index = 0;
    bool used = false;
  };
  static constexpr unsigned kDecimalBits = 8;

  Columns& out_;
  uint32_t next_ = 0;
  const model::ChunkDataList* chunks_ = nullptr;
  struct Tables {
    std::array<TextSlot, size_t{1} << kTextBits> texts{};
    std::array<DecimalSlot, size_t{1} << kDecimalBits> decimals{};
  };
  std::unique_ptr<Tables> tables_;
  std::vector<uint32_t> guid_refs_;    // per chunk: its GUID text in the table
  std::vector<uint32_t> piece_guids_;  // the same for a piece, made when first named
  std::string block_;                  // the block of the list being laid out
  bool blocked_ = false;               // whether that list has one
};

}  // namespace vorlen_manifests_parser::result::detail
