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
#include "result/layout_writer.hpp"
#include "result/ranges.hpp"
#include "result/schema_fields.hpp"
#include "result/sizes.hpp"

namespace vorlen_manifests_parser::result {

namespace {

using detail::Layout;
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
