#include "binding/result_objects.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <generated/result_schema.inc>
#include "binding/result_builder.hpp"
#include "runtime/runtime.hpp"

#if defined(__ELF__)
// Newer hosts export it (without NAPI_EXPERIMENTAL its declaration is hidden);
// a weak reference is null in those that do not, and the add-on still loads.
extern "C" __attribute__((weak)) napi_status node_api_create_property_key_latin1(
    napi_env env, const char* str, size_t length, napi_value* result);
#endif

namespace vorlen_manifests_parser::binding {

namespace {

// What a field of the schema is laid out as; each writer below returns the
// tag of what it wrote, and the generated field lists check it at compile
// time against the kind, record and optionality the schema gives.
enum class Kind { k_u32, k_i32, k_bool, k_f64, k_text, k_list, k_record, k_ref, k_lookup };
enum class Rec {
  r_none,
  r_text,
#define VMP_RESULT_RECORD(name) r_##name,
  VMP_RESULT_RECORDS(VMP_RESULT_RECORD)
#undef VMP_RESULT_RECORD
};
template <Kind K, Rec Of = Rec::r_none, bool Optional = false, unsigned Width = 0>
struct Wrote {};

// Expands one record's fields in the schema's order, each through the
// `Fields` member of the same name. A record with fields of a width has a
// block (`kBlock`) in the lists that hold it.
#define VMP_LAY_OUT_FIELD(key, kind, of, optional, width)                                         \
  static_assert(                                                                                  \
      std::is_same_v<decltype(key(out, r)), Wrote<Kind::k_##kind, Rec::r_##of, optional, width>>, \
      "`" #key "` is laid out as another kind than result_schema.json gives");                    \
  key(out, r);
#define VMP_FIELD_WIDTH(key, kind, of, optional, width) +width
#define VMP_LAY_OUT_RECORD(name)                                                       \
  static constexpr Rec kRecord = Rec::r_##name;                                        \
  static constexpr unsigned kBlockWidth = 0 VMP_RESULT_FIELDS_##name(VMP_FIELD_WIDTH); \
  static constexpr bool kBlock = kBlockWidth > 0;                                      \
  static void lay_out(Layout& out, const Record& r) {                                  \
    VMP_RESULT_FIELDS_##name(VMP_LAY_OUT_FIELD)                                        \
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

// The longest string the host can make (V8's limit on 64-bit hosts), in
// characters; an ASCII text has one per byte.
constexpr size_t kLongestHostString = (size_t{1} << 29) - 24;

constexpr uint32_t kNone = 0xffffffff;
constexpr uint64_t kNotAscii = uint64_t{1} << 63;
// An ASCII text that also serves as a property key (a chunk's GUID, which
// names the chunk in the lookup).
constexpr uint64_t kKey = uint64_t{1} << 62;
constexpr uint64_t kTextFlags = kNotAscii | kKey;

// Writes the columns and every text, deduplicated where texts repeat, in the
// order the strings table will hold them. The record writers (`…Fields`
// below) say which of these each field goes through.
class Layout {
 public:
  explicit Layout(PreparedResult& out) : out_(out) {}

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
    DecimalSlot& slot = decimals_[(v * 0x9E3779B97F4A7C15ull) >> (64 - kDecimalBits)];
    if (!slot.used || slot.value != v) {
      char text[24];
      const auto end = std::to_chars(text, text + sizeof text, v).ptr;
      slot = DecimalSlot{v, push(std::string_view(text, static_cast<size_t>(end - text)), 0), true};
    }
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
    const std::optional<uint32_t> known =
        chunks_ ? chunks_->chunk_lookup.find(p.parent_guid()) : std::nullopt;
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

  void set_chunks(const model::ChunkDataList* chunks) {
    chunks_ = chunks;
    if (chunks_) guid_refs_.reserve(chunks_->elements.size());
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
    TextSlot& slot = texts_table_[text_slot(v)];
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

  PreparedResult& out_;
  uint32_t next_ = 0;
  const model::ChunkDataList* chunks_ = nullptr;
  std::array<TextSlot, size_t{1} << kTextBits> texts_table_{};
  std::array<DecimalSlot, size_t{1} << kDecimalBits> decimals_{};
  std::vector<uint32_t> guid_refs_;  // per chunk: its GUID text in the table
  std::string block_;                // the block of the list being laid out
  bool blocked_ = false;             // whether that list has one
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

#undef VMP_LAY_OUT_RECORD
#undef VMP_LAY_OUT_FIELD
#undef VMP_FIELD_WIDTH

// Room for the whole layout up front, counted from the parsed lists, so the
// columns are written without growing.
// The column and text buffers of finished conversions, kept for the next
// ones. A result's buffers are filled on a worker and done with on the
// JavaScript thread; freeing them there would hand a worker's allocator
// arena its memory back from the wrong thread, which trims and unmaps it
// under that arena's lock (a third of a small call's time on the JavaScript
// thread), and the next result would fault the same pages in again. A few
// of each kind are kept, up to a bound in bytes; the runtime drops them all
// once a burst of calls is over.
template <class Buffer>
class Shelf {
 public:
  static Shelf& get() {
    static auto* shelf = new Shelf;  // never destroyed: used until exit
    return *shelf;
  }
  // An empty buffer, with room when one was kept.
  Buffer take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return Buffer();
    Buffer b = std::move(kept_.back());
    kept_.pop_back();
    bytes_ -= b.capacity() * sizeof(b[0]);
    return b;
  }
  // Keeps `b` when there is room; frees it otherwise.
  void give(Buffer& b) {
    const size_t size = b.capacity() * sizeof(b[0]);
    if (size == 0) return;
    b.clear();
    {
      std::lock_guard lock(mutex_);
      if (kept_.size() < kMaxKept && bytes_ + size <= kMaxBytes) {
        bytes_ += size;
        kept_.push_back(std::move(b));
        b = Buffer();
        return;
      }
    }
    Buffer().swap(b);
  }
  void clear() {
    std::vector<Buffer> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(kept_);
      bytes_ = 0;
    }
  }

 private:
  static constexpr size_t kMaxKept = 4;
  static constexpr size_t kMaxBytes = size_t{64} << 20;
  std::mutex mutex_;
  std::vector<Buffer> kept_;
  size_t bytes_ = 0;
};

// The shelf is emptied once conversions on the JavaScript thread have left
// it alone for a while: a loop of calls keeps its buffers mapped from one call
// to the next, and an idle process keeps none of them. (Calls made on the
// runtime's workers have the runtime's own idle hook.) A thread of its own
// waits out the quiet spell, started at the first kept buffer and gone with
// the last. It also frees the records of those conversions once they are
// laid out: a large manifest's blocks take milliseconds to hand back, which
// the caller need not wait for.
class BackgroundRelease {
 public:
  static BackgroundRelease& get() {
    static auto* release = new BackgroundRelease;  // never destroyed: its thread may outlive exit
    return *release;
  }
  // A conversion has just used the shelf. `done`, when given, is records it
  // has laid out: taken for the thread to free, or left with the caller.
  void touch(Manifest* done = nullptr) {
    std::unique_lock lock(mutex_);
    last_use_ = std::chrono::steady_clock::now();
    try {
      if (!waiting_) {
        std::thread([this] { run(); }).detach();
        waiting_ = true;
      }
      if (done != nullptr) {
        doomed_.push_back(std::move(*done));
        wake_.notify_one();
      }
    } catch (const std::exception&) {
      // No thread for the wait (or no room to queue): nothing is kept.
      lock.unlock();
      release_kept_buffers();
    }
  }

 private:
  static constexpr std::chrono::milliseconds kQuietSpell{1000};
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!doomed_.empty()) {
        std::vector<Manifest> freed;
        freed.swap(doomed_);
        lock.unlock();
        freed.clear();
        lock.lock();
        continue;
      }
      const auto until = last_use_ + kQuietSpell;
      if (std::chrono::steady_clock::now() >= until) break;
      wake_.wait_until(lock, until);
    }
    waiting_ = false;
    lock.unlock();
    // A conversion that took a buffer meanwhile owns it; only kept ones go,
    // and the allocator hands what they held back to the system, as after a
    // burst of calls on the runtime.
    runtime::return_free_memory();
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point last_use_{};
  std::vector<Manifest> doomed_;
  bool waiting_ = false;
};

template <class Buffer>
void done_with(Buffer& b, bool keep) {
  if (keep) {
    Shelf<Buffer>::get().give(b);
    // Whichever route kept it, a quiet spell empties the shelf: the
    // runtime's own idle hook may have run before an asynchronous call's
    // conversion handed its buffers back.
    BackgroundRelease::get().touch();
  } else {
    Buffer().swap(b);
  }
}
void done_with_columns(PreparedResult& p) {
  done_with(p.doubles, p.keep_buffers);
  done_with(p.words, p.keep_buffers);
}
void done_with_texts(PreparedResult& p) {
  done_with(p.text_bytes, p.keep_buffers);
  done_with(p.text_ends, p.keep_buffers);
}

// The counts are the texts' usual lengths, with no margin: with one, a burst
// of asynchronous calls left about a result's buffers per worker resident
// after it settled (the allocator kept them), where the regrowth of a
// buffer that comes out a few words short costs only a copy.
void reserve(PreparedResult& out, const Manifest& m) {
  size_t words = 32, doubles = 1, texts = 16, bytes = 256;
  if (m.meta) words += m.meta->prereq_ids.size();
  if (m.chunk_list) {
    const size_t n = m.chunk_list->elements.size();
    words += 7 * n;
    texts += 4 * n;
    bytes += (36 + 16 + 40) * n;
  }
  if (m.file_list) {
    const model::FileColumns& files = m.file_list->file_manifest_list;
    const size_t n = files.size();
    words += 7 * n + files.tag_storage.size() + 5 * files.part_entries.size();
    // Each name as stored and its hash; texts shared across files are few.
    for (const model::Text& name : files.filenames) bytes += name.raw().size() + 40;
    doubles += n;
    texts += 2 * n;
  }
  out.words.reserve(words);
  out.doubles.reserve(doubles);
  out.text_ends.reserve(texts);
  out.text_bytes.reserve(bytes);
}

// The strings array the builder reads every text from. Strings are handed
// over a batch per host call, and their handles are dropped a batch at a
// time: a scope holding hundreds of thousands of handles would be walked by
// every garbage collection.
class StringTable {
  using CreateString = napi_status (*)(napi_env, const char*, size_t, napi_value*);

  // A key text made as a property key is internalised once, where it is
  // made, and stored by the engine straight in its old generation: setting
  // it in the chunk lookup then needs no string-table search, and the
  // collector never copies it. Hosts that lack the call get a plain string,
  // which the lookup internalises as before.
  static CreateString property_key_latin1() {
#if defined(__ELF__)
    if (&node_api_create_property_key_latin1 != nullptr)
      return &node_api_create_property_key_latin1;
#endif
    return &napi_create_string_latin1;
  }

 public:
  StringTable(napi_env env, napi_value table, napi_value append)
      : env_(env), table_(table), append_(append) {}
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;
  ~StringTable() {
    close();
  }

  // Opens the scope the next strings are made in.
  BindingStatus open() {
    if (scope_ != nullptr) return Done{};
    return check(napi_open_handle_scope(env_, &scope_), "Failed to open a handle scope");
  }

  // Makes the prepared texts from text `index` (which starts at byte `byte`)
  // on, in order, until all are made or `deadline` has passed; both are
  // moved past what was made.
  BindingStatus add_until(const PreparedResult& p, size_t& index, size_t& byte,
                          std::chrono::steady_clock::time_point deadline) {
    const char* bytes = p.text_bytes.data();
    const CreateString make_key = property_key_latin1();
    size_t begin = byte;
    next_ = static_cast<uint32_t>(index);
    const bool timed = deadline != std::chrono::steady_clock::time_point::max();
    for (size_t i = index; i < p.text_ends.size(); ++i) {
      const uint64_t tagged = p.text_ends[i];
      const size_t end = static_cast<size_t>(tagged & ~kTextFlags);
      napi_value& value = args_[2 + pending_];
      // The byte length is always explicit, so a NUL inside a text survives.
      const napi_status status =
          (tagged & kNotAscii) != 0
              ? napi_create_string_utf8(env_, bytes + begin, end - begin, &value)
          : (tagged & kKey) != 0
              ? make_key(env_, bytes + begin, end - begin, &value)
              : napi_create_string_latin1(env_, bytes + begin, end - begin, &value);
      VMP_NAPI_CHECK(check(status, "Failed to convert a native UTF-8 text into a napi string"));
      begin = end;
      ++pending_;
      ++next_;
      if (pending_ == kBatch) {
        VMP_NAPI_CHECK(flush());
        if (timed && std::chrono::steady_clock::now() >= deadline) {
          index = i + 1;
          byte = begin;
          return Done{};
        }
      }
    }
    index = p.text_ends.size();
    byte = begin;
    return Done{};
  }

  // Hands over the queued strings and starts a fresh scope.
  BindingStatus flush() {
    if (pending_ > 0) {
      const uint32_t first = next_ - pending_;
      args_[0] = table_;
      VMP_NAPI_CHECK(check(napi_create_uint32(env_, first, &args_[1]),
                           "Failed to convert an unsigned 32-bit integer into a napi number"));
      napi_value undefined;
      VMP_NAPI_CHECK(check(napi_get_undefined(env_, &undefined), "Failed to get undefined"));
      napi_value ignored;
      VMP_NAPI_CHECK(check_with(
          napi_call_function(env_, undefined, append_, 2 + pending_, args_.data(), &ignored),
          [&] { return "Failed to set element with index `" + std::to_string(first) + "`"; }));
      pending_ = 0;
    }
    close();
    return open();
  }

 private:
  static constexpr size_t kBatch = 2048;
  void close() {
    if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
    scope_ = nullptr;
  }

  napi_env env_;
  napi_value table_;
  napi_value append_;
  napi_handle_scope scope_ = nullptr;
  std::array<napi_value, 2 + kBatch> args_{};
  size_t pending_ = 0;
  uint32_t next_ = 0;
};

// A result is refused when its estimate and a quarter more exceed the room
// the old generation can still take: the tree ends up there, and the build
// makes some garbage of its own (the estimate itself is within a few per
// cent of what a kept result holds).
constexpr double kHeapMargin = 1.25;

// The rough JavaScript heap cost of the tree (objects of 64-bit hosts: a
// three-word header and a word per property; arrays four words and a
// backing store), counted from the records before they are laid out.
uint64_t heap_estimate(const Manifest& m) {
  constexpr uint64_t kWord = 8, kObject = 3 * kWord, kArray = 6 * kWord;
  uint64_t bytes = 0;
  if (m.meta) bytes += kObject + 14 * kWord + kArray + kWord * m.meta->prereq_ids.size();
  if (m.chunk_list) {
    const uint64_t n = m.chunk_list->elements.size();
    // The element, its slot in the list and its lookup entry.
    bytes += kArray + n * (kObject + 6 * kWord + kWord + 5 * kWord);
  }
  if (m.file_list) {
    const model::FileColumns& files = m.file_list->file_manifest_list;
    bytes += files.size() * (kObject + 8 * kWord + kWord + 2 * kArray);
    bytes += kWord * files.tag_storage.size();
    for (const uint32_t entry : files.part_entries) {
      bytes += kWord + kObject + 5 * kWord;
      if (model::ChunkPart::copied(entry)) bytes += kWord + kObject + 6 * kWord;
    }
  }
  return bytes;
}

// The texts: two words of header each, a slot in the strings table, their
// characters (two bytes each where not ASCII).
void add_text_costs(PreparedResult& p) {
  size_t begin = 0;
  uint64_t bytes = 0;
  for (const uint64_t tagged : p.text_ends) {
    const size_t end = static_cast<size_t>(tagged & ~kTextFlags);
    const size_t n = end - begin;
    if ((tagged & kNotAscii) != 0) {
      bytes += 2 * n;
    } else {
      bytes += n;
      p.longest_ascii_text = std::max(p.longest_ascii_text, n);
    }
    begin = end;
  }
  p.heap_estimate += bytes + p.text_ends.size() * 3 * 8;
}

// The Error value that is the outcome of a result the host cannot hold, or
// null when it can.
BindingResult<napi_value> refusal(napi_env env, const ResultBuilder& builder,
                                  const PreparedResult& p) {
  std::string reason;
  if (p.longest_ascii_text > kLongestHostString) {
    reason = "result too large for the JavaScript host: a text of " +
             std::to_string(p.longest_ascii_text) + " characters exceeds its longest string (" +
             std::to_string(kLongestHostString) + " characters)";
  } else {
    napi_value global, room_value;
    VMP_NAPI_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));
    VMP_NAPI_CHECK(
        check(napi_call_function(env, global, builder.heap_room, 0, nullptr, &room_value),
              "Failed to ask the heap's free room"));
    double room = -1;
    VMP_NAPI_CHECK(check(napi_get_value_double(env, room_value, &room),
                         "Failed to read the heap's free room"));
    if (room < 0 || static_cast<double>(p.heap_estimate) * kHeapMargin <= room) {
      return static_cast<napi_value>(nullptr);
    }
    const auto mib = [](double bytes) {
      return std::to_string(static_cast<uint64_t>(bytes / 1048576));
    };
    reason = "result too large for the JavaScript heap: about " +
             mib(static_cast<double>(p.heap_estimate)) + " MiB needed, " + mib(room) + " MiB free";
  }
  return error_object(env, BindingError(napi_generic_failure, std::move(reason)));
}

BindingResult<napi_value> value_of(napi_env env, napi_ref ref) {
  napi_value v = nullptr;
  VMP_NAPI_CHECK(check(napi_get_reference_value(env, ref, &v), "Failed to get a kept value"));
  return v;
}

}  // namespace

BindingResult<std::unique_ptr<SlicedConversion>> SlicedConversion::start(napi_env env,
                                                                         PreparedResult&& prepared,
                                                                         napi_value* finished) {
  *finished = nullptr;
  PreparedResult p = std::move(prepared);
  VMP_NAPI_TRY(const ResultBuilder builder, result_builder(env));
  VMP_NAPI_TRY(napi_value refused, refusal(env, builder, p));
  if (refused != nullptr) {
    *finished = refused;
    return std::unique_ptr<SlicedConversion>();
  }
  std::unique_ptr<SlicedConversion> c(new SlicedConversion(env));
  napi_value count;
  VMP_NAPI_CHECK(check(napi_create_uint32(env, static_cast<uint32_t>(p.text_ends.size()), &count),
                       "Failed to convert an unsigned 32-bit integer into a napi number"));
  napi_value undefined;
  VMP_NAPI_CHECK(check(napi_get_undefined(env, &undefined), "Failed to get undefined"));
  napi_value strings;
  VMP_NAPI_CHECK(check(napi_call_function(env, undefined, builder.table, 1, &count, &strings),
                       "Failed to create napi Array"));
  const size_t double_bytes = p.doubles.size() * sizeof(double);
  const size_t word_bytes = p.words.size() * sizeof(uint32_t);
  napi_value columns;
  void* data = nullptr;
  VMP_NAPI_CHECK(check(napi_create_arraybuffer(env, double_bytes + word_bytes, &data, &columns),
                       "Failed to create napi ArrayBuffer"));
  if (double_bytes > 0) std::memcpy(data, p.doubles.data(), double_bytes);
  if (word_bytes > 0)
    std::memcpy(static_cast<uint8_t*>(data) + double_bytes, p.words.data(), word_bytes);
  c->double_count_ = static_cast<uint32_t>(p.doubles.size());
  done_with_columns(p);
  VMP_NAPI_CHECK(
      check(napi_create_reference(env, strings, 1, &c->strings_), "Failed to keep a value"));
  VMP_NAPI_CHECK(
      check(napi_create_reference(env, columns, 1, &c->columns_), "Failed to keep a value"));
  c->p_ = std::move(p);
  return c;
}

SlicedConversion::~SlicedConversion() {
  for (napi_ref ref : {strings_, columns_, state_}) {
    if (ref != nullptr) napi_delete_reference(env_, ref);
  }
}

BindingResult<napi_value> SlicedConversion::step(double budget_ms) {
  napi_env env = env_;
  using Clock = std::chrono::steady_clock;
  const bool timed = budget_ms != std::numeric_limits<double>::infinity();
  const Clock::time_point deadline =
      timed ? Clock::now() + std::chrono::microseconds(static_cast<int64_t>(budget_ms * 1000))
            : Clock::time_point::max();
  VMP_NAPI_TRY(const ResultBuilder builder, result_builder(env));
  napi_value global;
  VMP_NAPI_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));

  if (state_ == nullptr) {
    VMP_NAPI_TRY(napi_value strings, value_of(env, strings_));
    if (next_text_ < p_.text_ends.size()) {
      StringTable table(env, strings, builder.append);
      VMP_NAPI_CHECK(table.open());
      VMP_NAPI_CHECK(table.add_until(p_, next_text_, next_byte_, deadline));
      VMP_NAPI_CHECK(table.flush());
      if (next_text_ < p_.text_ends.size()) return static_cast<napi_value>(nullptr);
    }
    // Every text now lives in `strings`.
    done_with_texts(p_);
    VMP_NAPI_TRY(napi_value columns, value_of(env, columns_));
    napi_value count;
    VMP_NAPI_CHECK(check(napi_create_uint32(env, double_count_, &count),
                         "Failed to convert an unsigned 32-bit integer into a napi number"));
    napi_value args[] = {strings, columns, count};
    napi_value state;
    VMP_NAPI_CHECK(check(napi_call_function(env, global, builder.begin, 3, args, &state),
                         "Failed to create napi Object"));
    VMP_NAPI_CHECK(check(napi_create_reference(env, state, 1, &state_), "Failed to keep a value"));
    napi_delete_reference(env, strings_);
    napi_delete_reference(env, columns_);
    strings_ = columns_ = nullptr;
  }
  VMP_NAPI_TRY(napi_value state, value_of(env, state_));
  double left = budget_ms;
  if (timed) {
    left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    if (left < 1) left = 1;
  }
  napi_value budget;
  VMP_NAPI_CHECK(check(napi_create_double(env, left, &budget), "Failed to create napi number"));
  napi_value args[] = {state, budget};
  napi_value result;
  VMP_NAPI_CHECK(check(napi_call_function(env, global, builder.step, 2, args, &result),
                       "Failed to create napi Object"));
  napi_valuetype type;
  VMP_NAPI_CHECK(check(napi_typeof(env, result, &type), "Failed to create napi Object"));
  return type == napi_undefined ? static_cast<napi_value>(nullptr) : result;
}

namespace {

BindingResult<napi_value> build(napi_env env, PreparedResult&& p) {
  napi_value finished = nullptr;
  VMP_NAPI_TRY(std::unique_ptr<SlicedConversion> c,
               SlicedConversion::start(env, std::move(p), &finished));
  if (finished != nullptr) return finished;
  for (;;) {
    VMP_NAPI_TRY(napi_value result, c->step(std::numeric_limits<double>::infinity()));
    if (result != nullptr) return result;
  }
}

}  // namespace

void release_kept_buffers() {
  support::release_kept_payload_buffers();
  Shelf<std::vector<double>>::get().clear();
  Shelf<std::vector<uint32_t>>::get().clear();
  Shelf<std::string>::get().clear();
  Shelf<std::vector<uint64_t>>::get().clear();
}

namespace {

// The layout of prepare_result, leaving the manifest as it is.
PreparedResult lay_out_result(const Manifest& manifest) {
  PreparedResult out;
  out.doubles = Shelf<std::vector<double>>::get().take();
  out.words = Shelf<std::vector<uint32_t>>::get().take();
  out.text_bytes = Shelf<std::string>::get().take();
  out.text_ends = Shelf<std::vector<uint64_t>>::get().take();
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

}  // namespace

PreparedResult prepare_result(Manifest& manifest) {
  PreparedResult out = lay_out_result(manifest);
  // Every text is now in `out`; the records are not needed any more.
  manifest = Manifest{};
  return out;
}

BindingResult<napi_value> prepared_to_js(napi_env env, PreparedResult&& prepared) {
  // Taking the result here releases it when the conversion ends, either way.
  PreparedResult owned = std::move(prepared);
  return build(env, std::move(owned));
}

BindingResult<napi_value> manifest_to_js(napi_env env, Manifest&& manifest) {
  // Taking the record here releases it when the conversion ends, either way.
  Manifest owned = std::move(manifest);
  PreparedResult prepared = lay_out_result(owned);
  prepared.keep_buffers = true;
  BackgroundRelease::get().touch(&owned);
  BindingResult<napi_value> result = prepared_to_js(env, std::move(prepared));
  // Its buffers are on the shelf now: the quiet spell starts again here.
  BackgroundRelease::get().touch();
  return result;
}

}  // namespace vorlen_manifests_parser::binding
