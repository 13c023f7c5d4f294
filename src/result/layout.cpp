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

#include "result/columns.hpp"
#include "result/ranges.hpp"
#include "result/schema_fields.hpp"
#include "result/sizes.hpp"

namespace vorlen_manifests_parser::result {

namespace {

using model::Manifest;
using schema::Kind;
using schema::Rec;
using schema::Wrote;

// Expands one record's fields in the schema's order, each through the
// `Fields` member of the same name, or, for a field with none, from the
// record's member of that name in snake case by the writer of its type.
// Either way the writer's tag must be the schema's kind. A record with
// fields of a width has a block (`kBlock`) in the lists that hold it.
#define VMP_LAY_OUT_FIELD(key, kind, of, optional, width, member)                            \
  {                                                                                          \
    using Wanted = Wrote<Kind::k_##kind, Rec::r_##of, optional, width>;                      \
    if constexpr (requires { key(out, r); }) {                                               \
      static_assert(std::is_same_v<decltype(key(out, r)), Wanted>,                           \
                    "`" #key "` is laid out as another kind than result_schema.json gives"); \
      key(out, r);                                                                           \
    } else {                                                                                 \
      static_assert(                                                                         \
          requires { r.member; },                                                            \
          "`" #key                                                                           \
          "` of result_schema.json has no writer in the layout and its record no "           \
          "member `" #member "`");                                                           \
      static_assert(std::is_same_v<decltype(out.plain(r.member)), Wanted>,                   \
                    "`" #key "` is laid out as another kind than result_schema.json gives"); \
      out.plain(r.member);                                                                   \
    }                                                                                        \
  }
#define VMP_LAY_OUT_RECORD(name)                                      \
  static constexpr Rec kRecord = Rec::r_##name;                       \
  static constexpr unsigned kBlockWidth = schema::kBlockWidth_##name; \
  static constexpr bool kBlock = kBlockWidth > 0;                     \
  static void lay_out(Layout& out, const Record& r) {                 \
    lay_out_as<Record>(out, r);                                       \
  }                                                                   \
  template <class R>                                                  \
  static void lay_out_as(Layout& out, const R& r) {                   \
    VMP_RESULT_FIELDS_##name(VMP_LAY_OUT_FIELD)                       \
  }

constexpr char kHexDigits[] = "0123456789abcdef";

// Fixed-width texts written into a caller's buffer, so that making one costs
// no allocation.
void hex_text(char* out, std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) {
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 15];
  }
}
void guid_text(char* out, const std::array<uint8_t, 16>& b) {
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHexDigits[b[i] >> 4];
    *out++ = kHexDigits[b[i] & 15];
  }
}
void hex16_text(char* out, uint64_t v) {
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHexDigits[v & 15];
}

// Writes the columns and every text, deduplicated where texts repeat, in the
// order the strings table will hold them. The record writers (`…Fields`
// below) say which of these each field goes through.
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
    // As many keys as entries: every GUID is distinct, each at its own index.
    if (list.chunk_lookup.size() == list.elements.size()) {
      for (size_t i = 0; i < list.elements.size(); ++i) {
        out_.words.push_back(static_cast<uint32_t>(i));
      }
      out_.words[at] = static_cast<uint32_t>(list.elements.size());
      return {};
    }
    uint32_t keys = 0;
    for (size_t i = 0; i < list.elements.size(); ++i) {
      const std::optional<uint32_t> found = list.chunk_lookup.find(list.elements[i].guid);
      if (!found || *found != i) continue;
      out_.words.push_back(static_cast<uint32_t>(i));
      ++keys;
    }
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

// ---- where each field of the schema comes from ------------------------------
// One struct per record, one member per key; the generated list puts them in
// order. A field added to result_schema.json needs its member here.

struct PartFields {
  using Record = model::ChunkPart;
  static auto dataSize(Layout& o, const Record& p) { return o.u32(p.data_size()); }
  static auto parentGuid(Layout& o, const Record& p) { return o.parent_guid(p); }
  static auto offset(Layout& o, const Record& p) { return o.u32(p.offset()); }
  static auto size(Layout& o, const Record& p) { return o.u32(p.size()); }
  static auto chunk(Layout& o, const Record& p) { return o.chunk_ref(p); }
  VMP_LAY_OUT_RECORD(part)
};

struct ChunkFields {
  using Record = model::ChunkInfo;
  static auto guid(Layout& o, const Record& c) { return o.chunk_guid(c.guid); }
  static auto hash(Layout& o, const Record& c) { return o.block_hex16(c.hash); }
  static auto shaHash(Layout& o, const Record& c) { return o.block_hex(c.sha_hash.bytes); }
  static auto group(Layout& o, const Record& c) { return o.u32(c.group); }
  static auto windowSize(Layout& o, const Record& c) { return o.u32(c.window_size); }
  static auto fileSize(Layout& o, const Record& c) { return o.decimal(c.file_size); }
  VMP_LAY_OUT_RECORD(chunk)
};

struct FileFields {
  using Record = model::FileManifest;
  static auto filename(Layout& o, const Record& f) { return o.text(f.filename); }
  static auto symlinkTarget(Layout& o, const Record& f) { return o.shared_text(f.symlink_target); }
  static auto shaHash(Layout& o, const Record& f) { return o.hex(f.sha_hash.bytes); }
  static auto fileMetaFlags(Layout& o, const Record& f) { return o.u32(f.file_meta_flags); }
  static auto installTags(Layout& o, const Record& f) { return o.shared_text_list(f.install_tags); }
  static auto chunkParts(Layout& o, const Record& f) { return o.list<PartFields>(f.chunk_parts); }
  // Stored unsigned, shown signed: a size with the top bit set arrives
  // negative, rounded as a 64-bit integer becomes a double.
  static auto fileSize(Layout& o, const Record& f) {
    return o.f64(static_cast<double>(static_cast<int64_t>(f.file_size)));
  }
  static auto mimeType(Layout& o, const Record& f) { return o.shared_text(f.mime_type); }
  VMP_LAY_OUT_RECORD(file)
};

struct ChunkListFields {
  using Record = model::ChunkDataList;
  static auto dataSize(Layout& o, const Record& l) { return o.u32(l.data_size); }
  static auto dataVersion(Layout& o, const Record& l) { return o.u32(l.data_version); }
  static auto count(Layout& o, const Record& l) { return o.u32(l.count); }
  static auto elements(Layout& o, const Record& l) { return o.list<ChunkFields>(l.elements); }
  static auto chunkLookup(Layout& o, const Record& l) { return o.chunk_lookup(l); }
  VMP_LAY_OUT_RECORD(chunkList)
};

struct FileListFields {
  using Record = model::FileManifestList;
  static auto dataSize(Layout& o, const Record& l) { return o.u32(l.data_size); }
  static auto dataVersion(Layout& o, const Record& l) { return o.u32(l.data_version); }
  static auto count(Layout& o, const Record& l) { return o.u32(l.count); }
  static auto fileManifestList(Layout& o, const Record& l) {
    return o.list<FileFields>(l.file_manifest_list);
  }
  VMP_LAY_OUT_RECORD(fileList)
};

struct HeaderFields {
  using Record = model::ManifestHeader;
  static auto headerSize(Layout& o, const Record& h) { return o.i32(h.header_size); }
  static auto dataSizeUncompressed(Layout& o, const Record& h) {
    return o.i32(h.data_size_uncompressed);
  }
  static auto dataSizeCompressed(Layout& o, const Record& h) {
    return o.i32(h.data_size_compressed);
  }
  static auto sha1Hash(Layout& o, const Record& h) { return o.hex(h.sha1_hash.bytes); }
  static auto storedAs(Layout& o, const Record& h) { return o.u32(h.stored_as); }
  static auto version(Layout& o, const Record& h) { return o.i32(h.version); }
  static auto guid(Layout& o, const Record& h) { return o.text(h.guid); }
  static auto rollingHash(Layout& o, const Record& h) {
    return o.f64(static_cast<double>(h.rolling_hash));
  }
  static auto hashType(Layout& o, const Record& h) { return o.u32(h.hash_type); }
  VMP_LAY_OUT_RECORD(header)
};

struct MetaFields {
  using Record = model::ManifestMeta;
  static auto dataSize(Layout& o, const Record& m) { return o.u32(m.data_size); }
  static auto dataVersion(Layout& o, const Record& m) { return o.u32(m.data_version); }
  static auto featureLevel(Layout& o, const Record& m) { return o.i32(m.feature_level); }
  static auto isFileData(Layout& o, const Record& m) { return o.boolean(m.is_file_data); }
  static auto appId(Layout& o, const Record& m) { return o.i32(m.app_id); }
  static auto appName(Layout& o, const Record& m) { return o.text(m.app_name); }
  static auto buildVersion(Layout& o, const Record& m) { return o.text(m.build_version); }
  static auto launchExe(Layout& o, const Record& m) { return o.text(m.launch_exe); }
  static auto launchCommand(Layout& o, const Record& m) { return o.text(m.launch_command); }
  static auto prereqIds(Layout& o, const Record& m) { return o.text_list(m.prereq_ids); }
  static auto prereqName(Layout& o, const Record& m) { return o.text(m.prereq_name); }
  static auto prereqPath(Layout& o, const Record& m) { return o.text(m.prereq_path); }
  static auto prereqArgs(Layout& o, const Record& m) { return o.text(m.prereq_args); }
  static auto buildId(Layout& o, const Record& m) { return o.optional_text(m.build_id); }
  VMP_LAY_OUT_RECORD(meta)
};

struct ResultFields {
  using Record = Manifest;
  static auto header(Layout& o, const Record& m) { return o.record<HeaderFields>(m.header); }
  static auto meta(Layout& o, const Record& m) { return o.optional_record<MetaFields>(m.meta); }
  static auto chunkList(Layout& o, const Record& m) {
    return o.optional_record<ChunkListFields>(m.chunk_list);
  }
  static auto fileList(Layout& o, const Record& m) {
    return o.optional_record<FileListFields>(m.file_list);
  }
  VMP_LAY_OUT_RECORD(result)
};
#define VMP_REC_OF(name) Rec::r_##name
#define VMP_REC_OF_EXPANDED(name) VMP_REC_OF(name)
static_assert(ResultFields::kRecord == VMP_REC_OF_EXPANDED(VMP_RESULT_ROOT),
              "the result's root record is laid out by ResultFields");
#undef VMP_REC_OF_EXPANDED
#undef VMP_REC_OF

// A run of a file list's files, made when asked for like the list's own.
struct FileRange {
  const model::FileColumns* files;
  size_t from;
  size_t to;
  size_t size() const { return to - from; }
  model::FileManifest operator[](size_t k) const { return (*files)[from + k]; }
  model::IndexIterator<FileRange, model::FileManifest> begin() const { return {this, 0}; }
  model::IndexIterator<FileRange, model::FileManifest> end() const { return {this, size()}; }
};

// The files of a list at given indices.
struct FilePick {
  const model::FileColumns* files;
  std::span<const uint32_t> at;
  size_t size() const { return at.size(); }
  model::FileManifest operator[](size_t k) const { return (*files)[at[k]]; }
  model::IndexIterator<FilePick, model::FileManifest> begin() const { return {this, 0}; }
  model::IndexIterator<FilePick, model::FileManifest> end() const { return {this, size()}; }
};

// The chunks of a list at given indices.
struct ChunkPick {
  const std::vector<model::ChunkInfo>* chunks;
  std::span<const uint32_t> at;
  size_t size() const { return at.size(); }
  const model::ChunkInfo& operator[](size_t k) const { return (*chunks)[at[k]]; }
  model::IndexIterator<ChunkPick, model::ChunkInfo> begin() const { return {this, 0}; }
  model::IndexIterator<ChunkPick, model::ChunkInfo> end() const { return {this, size()}; }
};

// A piece has no lookup: its GUIDs are plain texts, which the host makes
// without entering them in its table of property keys.
void drop_keys(Columns& out) {
  for (uint64_t& end : out.text_ends) end &= ~kKey;
}

Columns cleared(Columns&& reuse) {
  Columns out = std::move(reuse);
  out.doubles.clear();
  out.words.clear();
  out.text_bytes.clear();
  out.text_ends.clear();
  out.heap_estimate = 0;
  out.longest_ascii_text = 0;
  return out;
}

#undef VMP_LAY_OUT_RECORD
#undef VMP_LAY_OUT_FIELD

}  // namespace

Columns lay_out(const Manifest& manifest, Columns&& reuse) {
  Columns out = std::move(reuse);
  out.doubles.clear();
  out.words.clear();
  out.text_bytes.clear();
  out.text_ends.clear();
  out.longest_ascii_text = 0;
  reserve(out, manifest);
  {
    // Its tables are a few tens of KiB: kept off a worker's stack.
    auto layout = std::make_unique<Layout>(out);
    layout->set_chunks(manifest.chunk_list ? &*manifest.chunk_list : nullptr);
    layout->record<ResultFields>(manifest);
  }
  out.heap_estimate = heap_estimate(manifest);
  add_text_costs(out);
  return out;
}

Columns lay_out_head(const Manifest& manifest, Columns&& reuse) {
  Columns out = cleared(std::move(reuse));
  auto layout = std::make_unique<Layout>(out);
  ResultFields::header(*layout, manifest);
  ResultFields::meta(*layout, manifest);
  return out;
}

Columns lay_out_chunks(const Manifest& manifest, Columns&& reuse) {
  Columns out = cleared(std::move(reuse));
  auto layout = std::make_unique<Layout>(out);
  static const std::vector<model::ChunkInfo> kNoChunks;
  layout->list<ChunkFields>(manifest.chunk_list ? manifest.chunk_list->elements : kNoChunks);
  drop_keys(out);
  return out;
}

Columns lay_out_chunks_at(const Manifest& manifest, std::span<const uint32_t> indices,
                          Columns&& reuse) {
  Columns out = cleared(std::move(reuse));
  static const std::vector<model::ChunkInfo> kNoChunks;
  auto layout = std::make_unique<Layout>(out);
  layout->list<ChunkFields>(
      ChunkPick{manifest.chunk_list ? &manifest.chunk_list->elements : &kNoChunks, indices});
  drop_keys(out);
  return out;
}

// Fewer files than this share no texts.
constexpr size_t kSharedFrom = 16;

// A piece of files: their count and each file, as a list of them is laid
// out; then where each file's words begin, the chunk indices their parts
// name (in order; a run of one index given once), and how many those are.
template <class Files>
void lay_out_piece(Columns& out, const Files& files, const Manifest& manifest) {
  const model::ChunkDataList* chunks = manifest.chunk_list ? &*manifest.chunk_list : nullptr;
  const size_t chunk_count = chunks ? chunks->elements.size() : 0;
  auto layout = std::make_unique<Layout>(out, files.size() > kSharedFrom);
  // A file has a few parts: files.size() stands for their number.
  layout->set_chunks(chunks, false, files.size());
  std::vector<uint32_t> starts;
  starts.reserve(files.size());
  std::vector<uint32_t> refs;
  out.words.push_back(static_cast<uint32_t>(files.size()));
  for (const model::FileManifest f : files) {
    starts.push_back(static_cast<uint32_t>(out.words.size()));
    FileFields::lay_out(*layout, f);
    for (const model::ChunkPart p : f.chunk_parts) {
      const std::optional<uint32_t> c = p.chunk();
      if (c && *c < chunk_count && (refs.empty() || refs.back() != *c)) refs.push_back(*c);
    }
  }
  out.words.insert(out.words.end(), starts.begin(), starts.end());
  out.words.insert(out.words.end(), refs.begin(), refs.end());
  out.words.push_back(static_cast<uint32_t>(refs.size()));
}

Columns lay_out_files(const Manifest& manifest, size_t from, size_t to, Columns&& reuse) {
  Columns out = cleared(std::move(reuse));
  static const model::FileColumns kNoFiles;
  const model::FileColumns& files =
      manifest.file_list ? manifest.file_list->file_manifest_list : kNoFiles;
  to = to < files.size() ? to : files.size();
  from = from < to ? from : to;
  lay_out_piece(out, FileRange{&files, from, to}, manifest);
  return out;
}

Columns lay_out_files_at(const Manifest& manifest, std::span<const uint32_t> indices,
                         Columns&& reuse) {
  Columns out = cleared(std::move(reuse));
  static const model::FileColumns kNoFiles;
  const model::FileColumns& files =
      manifest.file_list ? manifest.file_list->file_manifest_list : kNoFiles;
  lay_out_piece(out, FilePick{&files, indices}, manifest);
  return out;
}

}  // namespace vorlen_manifests_parser::result
