// Random valid manifests, written by the test-support writers, parse back to
// exactly the model they were written from: every data version, stored and
// compressed containers, metadata present or refused, build ids and MIME types
// present or not, repeated chunk GUIDs and non-ASCII names.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "container_writer.hpp"
#include "lib.hpp"
#include "section_writer.hpp"
#include "support/sha1.hpp"

namespace vorlen_manifests_parser {
namespace {

using namespace testing;

// Valid UTF-8 only: what is written must come back byte for byte.
const char* const kFragments[] = {
    "a",
    "Z",
    "0",
    "/",
    " ",
    "-",
    "_",
    ".",
    "\xc3\xa9",                  // é
    "\xc3\x9f",                  // ß
    "\xe6\x97\xa5\xe6\x9c\xac",  // 日本
    "\xd0\x96",                  // Ж
    "\xf0\x9f\x98\x80",          // 😀
    "\xe2\x80\x8b",              // zero-width space
    "\xef\xbf\xbd",              // U+FFFD itself
};

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
  bool chance(uint32_t percent) { return below(100) < percent; }
  uint32_t u32() { return static_cast<uint32_t>(rng_()); }
  uint64_t u64() { return (static_cast<uint64_t>(u32()) << 32) | u32(); }

  std::string text(uint32_t max_fragments) {
    std::string s;
    const uint32_t n = below(max_fragments + 1);
    for (uint32_t i = 0; i < n; ++i) {
      // Now and then a NUL, which must stay in the string.
      s += chance(3) ? std::string(1, '\0') : kFragments[below(std::size(kFragments))];
    }
    return s;
  }
  StrList texts(uint32_t max_items) {
    StrList l;
    const uint32_t n = below(max_items + 1);
    for (uint32_t i = 0; i < n; ++i) l.items.emplace_back(text(6));
    return l;
  }
  template <size_t N>
  std::array<uint8_t, N> bytes() {
    std::array<uint8_t, N> a;
    for (auto& b : a) b = static_cast<uint8_t>(u32());
    return a;
  }

 private:
  std::mt19937_64 rng_;
};

PayloadModel random_model(Gen& g) {
  PayloadModel m;
  MetaModel& meta = m.meta;
  meta.data_version = static_cast<uint8_t>(g.chance(20) ? 0 : g.chance(50) ? 1 : g.below(256));
  meta.feature_level = static_cast<int32_t>(g.u32());
  // Any non-zero byte reads as true. 0x78 is left out: in a stored payload it
  // would sit at offset 9 and could start a zlib header.
  const uint8_t file_data[] = {0, 1, 2, 0xff};
  meta.is_file_data = file_data[g.below(4)];
  meta.app_id = static_cast<int32_t>(g.u32());
  meta.app_name = g.text(12);
  meta.build_version = g.text(8);
  meta.launch_exe = g.text(8);
  meta.launch_command = g.text(8);
  meta.prereq_ids = g.texts(3);
  meta.prereq_name = g.text(6);
  meta.prereq_path = g.text(6);
  meta.prereq_args = g.text(6);
  meta.build_id = g.text(6);
  if (g.chance(20)) meta.framing.padding.assign(g.below(16) + 1, 0xee);
  // Refused metadata (data size 0): the manifest has none, and the chunk list
  // is read right after the size field.
  if (g.chance(15)) meta.framing.data_size = 0;

  ChunkListModel& chunks = m.chunks;
  chunks.data_version = static_cast<uint8_t>(g.u32());
  const uint32_t n_chunks = g.below(12);
  for (uint32_t i = 0; i < n_chunks; ++i) {
    ChunkModel c;
    // Now and then a GUID seen before: the lookup then names the later entry.
    c.guid = (i > 0 && g.chance(15)) ? chunks.chunks[g.below(i)].guid : g.bytes<16>();
    c.hash = g.chance(10) ? 0 : g.u64();
    c.sha = g.bytes<20>();
    c.group = static_cast<uint8_t>(g.u32());
    c.window_size = g.u32();
    c.file_size = g.chance(10) ? UINT64_MAX : g.u64() >> g.below(64);
    chunks.chunks.push_back(c);
  }
  if (g.chance(10)) chunks.framing.padding.assign(g.below(8) + 1, 0xcc);

  FileListModel& files = m.files;
  files.data_version = static_cast<uint8_t>(g.below(3));
  const uint32_t n_files = g.below(10);
  for (uint32_t i = 0; i < n_files; ++i) {
    FileModel f;
    f.filename = g.text(10);
    f.symlink_target = g.chance(20) ? g.text(6) : std::string();
    f.sha = g.bytes<20>();
    f.flags = static_cast<uint8_t>(g.u32());
    f.install_tags = g.texts(3);
    if (n_chunks > 0) {
      const uint32_t n_parts = g.below(6);
      for (uint32_t k = 0; k < n_parts; ++k) {
        const ChunkModel& c = chunks.chunks[g.below(n_chunks)];
        PartModel p = part_of(c, g.u32(), g.chance(10) ? UINT32_MAX : g.u32() >> g.below(32));
        p.data_size = g.chance(80) ? 28 : g.u32();
        f.parts.push_back(p);
      }
    }
    for (uint32_t e = g.below(3); e > 0; --e) f.v2_elements.push_back(g.bytes<16>());
    f.mime_type = g.text(4);
    f.trailer = g.bytes<32>();
    files.files.push_back(std::move(f));
  }
  return m;
}

// How the payload is stored in the container.
ContainerOptions random_container(Gen& g) {
  ContainerOptions o;
  switch (g.below(4)) {
    case 0:
      o.storage = Storage::Raw;
      break;
    case 1:
      o.storage = Storage::ZlibAtOffset9;
      o.junk = std::vector<uint8_t>(9, 0);
      break;
    default:
      o.storage = Storage::Zlib;
      break;
  }
  const int levels[] = {1, 6, 9};
  o.zlib_level = levels[g.below(3)];
  if (o.storage == Storage::Zlib && g.chance(30)) {
    // Junk before the stream that holds no stream start of its own.
    for (uint32_t i = g.below(8) + 1; i > 0; --i)
      o.junk.push_back(static_cast<uint8_t>(g.below(0x78)));
  }
  o.with_version = g.chance(80);
  o.version = static_cast<int32_t>(g.u32());
  if (g.chance(20)) o.trailing.assign(g.below(32) + 1, 0x5a);
  return o;
}

// The index the lookup must hold for a GUID: its last entry.
std::optional<uint32_t> last_index(const ChunkListModel& m, const Guid16& guid) {
  std::optional<uint32_t> at;
  for (uint32_t i = 0; i < m.chunks.size(); ++i) {
    if (m.chunks[i].guid == guid) at = i;
  }
  return at;
}

void expect_model(const Manifest& got, const PayloadModel& m, const std::vector<uint8_t>& payload,
                  const ContainerOptions& o, size_t meta_size, size_t chunks_size,
                  size_t files_size) {
  const model::ManifestHeader& h = got.header;
  EXPECT_EQ(h.header_size, o.with_version ? 41 : 37);
  EXPECT_EQ(h.version, o.with_version ? o.version : 0);
  EXPECT_EQ(h.stored_as, o.storage == Storage::Zlib ? 1 : 0);
  EXPECT_EQ(h.sha1_hash.bytes, support::sha1(payload));
  if (o.storage == Storage::Raw) {
    EXPECT_EQ(h.data_size_uncompressed, static_cast<int32_t>(payload.size()));
  }

  // Metadata.
  const bool meta_refused = m.meta.framing.data_size == 0u;
  ASSERT_EQ(got.meta.has_value(), !meta_refused);
  if (got.meta) {
    const model::ManifestMeta& a = *got.meta;
    const MetaModel& e = m.meta;
    EXPECT_EQ(a.data_size, meta_size);
    EXPECT_EQ(a.data_version, e.data_version);
    EXPECT_EQ(a.feature_level, e.feature_level);
    EXPECT_EQ(a.is_file_data, e.is_file_data != 0);
    EXPECT_EQ(a.app_id, e.app_id);
    EXPECT_EQ(a.app_name, e.app_name.text);
    EXPECT_EQ(a.build_version, e.build_version.text);
    EXPECT_EQ(a.launch_exe, e.launch_exe.text);
    EXPECT_EQ(a.launch_command, e.launch_command.text);
    ASSERT_EQ(a.prereq_ids.size(), e.prereq_ids.items.size());
    for (size_t i = 0; i < a.prereq_ids.size(); ++i) {
      EXPECT_EQ(a.prereq_ids[i], e.prereq_ids.items[i].text);
    }
    EXPECT_EQ(a.prereq_name, e.prereq_name.text);
    EXPECT_EQ(a.prereq_path, e.prereq_path.text);
    EXPECT_EQ(a.prereq_args, e.prereq_args.text);
    if (e.data_version == 0) {
      EXPECT_FALSE(a.build_id.has_value());
    } else {
      EXPECT_EQ(a.build_id, std::optional<std::string>(e.build_id.text));
    }
  }

  // Chunk list.
  ASSERT_TRUE(got.chunk_list.has_value());
  const model::ChunkDataList& cl = *got.chunk_list;
  EXPECT_EQ(cl.data_size, chunks_size);
  EXPECT_EQ(cl.data_version, m.chunks.data_version);
  ASSERT_EQ(cl.count, m.chunks.chunks.size());
  ASSERT_EQ(cl.elements.size(), m.chunks.chunks.size());
  for (size_t i = 0; i < cl.elements.size(); ++i) {
    const model::ChunkInfo& a = cl.elements[i];
    const ChunkModel& e = m.chunks.chunks[i];
    EXPECT_EQ(a.guid.bytes, e.guid) << "chunk " << i;
    EXPECT_EQ(a.hash, e.hash);
    EXPECT_EQ(a.sha_hash.bytes, e.sha);
    EXPECT_EQ(a.group, e.group);
    EXPECT_EQ(a.window_size, e.window_size);
    EXPECT_EQ(a.file_size, e.file_size);
    EXPECT_EQ(cl.chunk_lookup.find(a.guid), last_index(m.chunks, e.guid));
  }

  // File list.
  ASSERT_TRUE(got.file_list.has_value());
  const model::FileManifestList& fl = *got.file_list;
  EXPECT_EQ(fl.data_size, files_size);
  EXPECT_EQ(fl.data_version, m.files.data_version);
  ASSERT_EQ(fl.count, m.files.files.size());
  ASSERT_EQ(fl.file_manifest_list.size(), m.files.files.size());
  for (size_t i = 0; i < fl.file_manifest_list.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    const model::FileManifest& a = fl.file_manifest_list[i];
    const FileModel& e = m.files.files[i];
    EXPECT_EQ(a.filename, e.filename.text);
    EXPECT_EQ(a.symlink_target, e.symlink_target.text);
    EXPECT_EQ(a.sha_hash.bytes, e.sha);
    EXPECT_EQ(a.file_meta_flags, e.flags);
    ASSERT_EQ(a.install_tags.size(), e.install_tags.items.size());
    for (size_t t = 0; t < a.install_tags.size(); ++t) {
      EXPECT_EQ(a.install_tags[t], e.install_tags.items[t].text);
    }
    ASSERT_EQ(a.chunk_parts.size(), e.parts.size());
    uint64_t sum = 0;
    for (size_t k = 0; k < a.chunk_parts.size(); ++k) {
      const model::ChunkPart& p = a.chunk_parts[k];
      EXPECT_EQ(p.data_size(), e.parts[k].data_size);
      EXPECT_EQ(p.parent_guid().bytes, e.parts[k].parent);
      EXPECT_EQ(p.offset(), e.parts[k].offset);
      EXPECT_EQ(p.size(), e.parts[k].size);
      EXPECT_EQ(p.chunk(), last_index(m.chunks, e.parts[k].parent));
      sum += e.parts[k].size;
    }
    EXPECT_EQ(a.file_size, sum);
    EXPECT_EQ(a.mime_type, m.files.data_version == 2 ? e.mime_type.text : std::string());
  }
}

TEST(RoundTrip, RandomManifestsParseBackToTheirModel) {
  constexpr uint32_t kRuns = 300;
  for (uint32_t seed = 1; seed <= kRuns; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Gen g(seed);
    const PayloadModel model = random_model(g);
    // A refused metadata section is only its size field, so that the chunk
    // list starts at position 4, where the parse looks for it.
    const std::vector<uint8_t> meta =
        model.meta.framing.data_size == 0u ? std::vector<uint8_t>(4, 0) : write_meta(model.meta);
    const std::vector<uint8_t> chunks = write_chunk_list(model.chunks);
    const std::vector<uint8_t> files = write_file_list(model.files);
    const std::vector<uint8_t> payload = join_sections(meta, chunks, files);
    ContainerOptions o = random_container(g);
    // A stored payload whose bytes 9 and 10 happen to look like a zlib header
    // would be inflated; store such a payload compressed instead.
    if (o.storage == Storage::Raw && payload.size() > 10 && payload[9] == 0x78 &&
        (payload[10] == 0x01 || payload[10] == 0x9c || payload[10] == 0xda)) {
      o.storage = Storage::Zlib;
    }
    const std::vector<uint8_t> file = build_manifest(o, payload);

    Result<Manifest> r = parse_manifest(file);
    ASSERT_TRUE(r.ok()) << r.error().text();
    expect_model(r.value(), model, payload, o, meta.size(), chunks.size(), files.size());
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vorlen_manifests_parser
