/*
 * Serialises the section models into little-endian bytes for parser tests. Each write_ function
 * for a section appends its fields in order behind a zero size field, notes column offsets in a
 * layout, and leaves padding, size and truncation to finish(). Declared counts and lengths come
 * from the model's overrides when set, while the data written stays the same. The test_ helpers
 * supply repeatable values, from which sample_payload_model() builds a complete payload.
 */
#include "section_writer.hpp"

#include "container_writer.hpp"

namespace vorlen_manifests_parser::testing {

namespace {

void put_str(std::vector<uint8_t>& out, const Str& s) {
  // An override changes only the prefix: Str("abc", 10) writes the length 10 followed by three
  // bytes.
  put_u32(out, s.declared_length.value_or(static_cast<uint32_t>(s.text.size())));
  out.insert(out.end(), s.text.begin(), s.text.end());
}

void put_list(std::vector<uint8_t>& out, const StrList& l) {
  put_u32(out, l.declared_count.value_or(static_cast<uint32_t>(l.items.size())));
  for (const Str& s : l.items) put_str(out, s);
}

// Adds padding, patches the size field at offset 0 and applies the cut.
// Returns the end of the fields (before padding).
size_t finish(std::vector<uint8_t>& out, const SectionFraming& f) {
  const size_t fields_end = out.size();
  put_bytes(out, f.padding);
  // Taken after the padding and before the cut, so the default size covers the padding and a
  // truncated section still declares its full length.
  const uint32_t size = f.data_size.value_or(static_cast<uint32_t>(out.size()));
  // Lowest byte first: a size of 300 (0x12C) is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(size >> (8 * i));
  // Only ever shortens; a cut at or beyond the current end changes nothing.
  if (f.truncate_to && *f.truncate_to < out.size()) out.resize(*f.truncate_to);
  return fields_end;
}

}  // namespace

// Fills a fixed pattern, then overwrites the last three bytes with the low 24 bits of n, high byte
// first. For n = 200 the GUID ends in 00 00 C8.
Guid16 test_guid(uint32_t n) {
  Guid16 g;
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(0x10 * (i % 16) + (i % 3));
  g[13] = static_cast<uint8_t>(n >> 16);
  g[14] = static_cast<uint8_t>(n >> 8);
  g[15] = static_cast<uint8_t>(n);
  return g;
}

Sha20 test_sha(uint32_t n) {
  Sha20 s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(0xa0 + i);
  s[17] = static_cast<uint8_t>(n >> 16);
  s[18] = static_cast<uint8_t>(n >> 8);
  s[19] = static_cast<uint8_t>(n);
  return s;
}

// Hash and file size grow with n, but the group wraps at 100: n = 123 gives group 23 and file size
// 40123.
ChunkModel test_chunk(uint32_t n) {
  return ChunkModel{
      .guid = test_guid(n),
      .hash = 0x1000000000000000ull + n,
      .sha = test_sha(n),
      .group = static_cast<uint8_t>(n % 100),
      .window_size = 1048576,
      .file_size = 40000 + n,
  };
}

// Copies the GUID, so the part stays valid without the chunk. Offset and size aren't checked
// against the chunk's window.
PartModel part_of(const ChunkModel& chunk, uint32_t offset, uint32_t size) {
  return PartModel{.data_size = 28, .parent = chunk.guid, .offset = offset, .size = size};
}

std::vector<uint8_t> write_meta(const MetaModel& m, MetaLayout* layout) {
  std::vector<uint8_t> out;
  put_u32(out, 0);  // patched by finish()
  put_u8(out, m.data_version);
  put_i32(out, m.feature_level);
  put_u8(out, m.is_file_data);
  put_i32(out, m.app_id);
  put_str(out, m.app_name);
  put_str(out, m.build_version);
  put_str(out, m.launch_exe);
  put_str(out, m.launch_command);
  put_list(out, m.prereq_ids);
  put_str(out, m.prereq_name);
  put_str(out, m.prereq_path);
  put_str(out, m.prereq_args);
  // An explicit write_build_id wins over the version, so a version 0 section can carry a build id
  // and a later version can lack one.
  if (m.write_build_id.value_or(m.data_version != 0)) put_str(out, m.build_id);
  const size_t fields_end = finish(out, m.framing);
  // fields_end is measured before the cut, so it can lie beyond end in a truncated section.
  if (layout) *layout = MetaLayout{.body = 4, .fields_end = fields_end, .end = out.size()};
  return out;
}

std::vector<uint8_t> write_chunk_list(const ChunkListModel& m, ChunkListLayout* layout) {
  ChunkListLayout l;
  std::vector<uint8_t> out;
  put_u32(out, 0);
  put_u8(out, m.data_version);
  put_u32(out, m.count.value_or(static_cast<uint32_t>(m.chunks.size())));
  l.guids = out.size();
  // Values are stored by column, one loop per field, and entry i of every column belongs to chunk
  // i. With two chunks the GUIDs start at 9, hashes at 41, SHA-1s at 57, groups at 97, window
  // sizes at 99 and file sizes at 107; the fields end at 123.
  for (const ChunkModel& c : m.chunks) put_bytes(out, c.guid);
  l.hashes = out.size();
  for (const ChunkModel& c : m.chunks) put_u64(out, c.hash);
  l.shas = out.size();
  for (const ChunkModel& c : m.chunks) put_bytes(out, c.sha);
  l.groups = out.size();
  for (const ChunkModel& c : m.chunks) put_u8(out, c.group);
  l.window_sizes = out.size();
  for (const ChunkModel& c : m.chunks) put_u32(out, c.window_size);
  l.file_sizes = out.size();
  for (const ChunkModel& c : m.chunks) put_u64(out, c.file_size);
  l.fields_end = finish(out, m.framing);
  l.end = out.size();
  if (layout) *layout = std::move(l);
  return out;
}

std::vector<uint8_t> write_file_list(const FileListModel& m, FileListLayout* layout) {
  FileListLayout l;
  std::vector<uint8_t> out;
  put_u32(out, 0);
  put_u8(out, m.data_version);
  put_u32(out, m.count.value_or(static_cast<uint32_t>(m.files.size())));
  l.filenames = out.size();
  for (const FileModel& f : m.files) put_str(out, f.filename);
  l.symlink_targets = out.size();
  for (const FileModel& f : m.files) put_str(out, f.symlink_target);
  l.shas = out.size();
  for (const FileModel& f : m.files) put_bytes(out, f.sha);
  l.flags = out.size();
  for (const FileModel& f : m.files) put_u8(out, f.flags);
  l.install_tags = out.size();
  for (const FileModel& f : m.files) put_list(out, f.install_tags);
  l.chunk_parts = out.size();
  for (const FileModel& f : m.files) {
    l.part_count_at.push_back(out.size());
    put_u32(out, f.part_count.value_or(static_cast<uint32_t>(f.parts.size())));
    // Added even for a file without parts, so that parts[i] always belongs to file i. The
    // reference holds because the outer vector grows again only for the next file.
    std::vector<size_t>& starts = l.parts.emplace_back();
    for (const PartModel& p : f.parts) {
      starts.push_back(out.size());
      put_u32(out, p.data_size);
      put_bytes(out, p.parent);
      put_u32(out, p.offset);
      put_u32(out, p.size);
    }
  }
  // All three offsets start here and stay equal if the block below is skipped; otherwise the last
  // two are moved to their own columns.
  l.v2_arrays = l.mime_types = l.trailers = out.size();
  if (m.write_v2.value_or(m.data_version == 2)) {
    for (const FileModel& f : m.files) {
      // Each file's count is directly followed by its elements, unlike the MIME types and
      // trailers, which are separate columns.
      put_u32(out, f.v2_element_count.value_or(static_cast<uint32_t>(f.v2_elements.size())));
      for (const Guid16& e : f.v2_elements) put_bytes(out, e);
    }
    l.mime_types = out.size();
    for (const FileModel& f : m.files) put_str(out, f.mime_type);
    l.trailers = out.size();
    for (const FileModel& f : m.files) put_bytes(out, f.trailer);
  }
  l.fields_end = finish(out, m.framing);
  l.end = out.size();
  if (layout) *layout = std::move(l);
  return out;
}

PayloadModel sample_payload_model() {
  PayloadModel p;
  p.meta.app_name = "Sample Game";
  p.meta.build_version = "++Sample+Release-1.2-CL-4242";
  p.meta.prereq_ids = {"prereq-a", "prereq-b"};
  p.meta.prereq_name = "Runtime";
  p.meta.prereq_path = "redist/setup.exe";
  p.meta.prereq_args = "/quiet";

  p.chunks.chunks = {test_chunk(0), test_chunk(1)};
  // These references stay valid because the chunk vector isn't changed again.
  const ChunkModel& a = p.chunks.chunks[0];
  const ChunkModel& b = p.chunks.chunks[1];

  FileModel game{.filename = "bin/game.exe", .sha = test_sha(100), .flags = 1};
  game.install_tags = {"core"};
  // Takes 1000 bytes from the first chunk and 234 from the second, 1234 in all. The second range
  // ends at 16 + 234 = 250, where the part of data/pak0.pak begins.
  game.parts = {part_of(a, 0, 1000), part_of(b, 16, 234)};
  game.mime_type = "application/octet-stream";
  game.v2_elements = {test_guid(200)};

  FileModel link{.filename = "bin/game", .symlink_target = "game.exe", .sha = test_sha(101)};
  link.mime_type = "inode/symlink";

  FileModel data{.filename = "data/pak0.pak", .sha = test_sha(102)};
  data.install_tags = {"core", "hd"};
  data.parts = {part_of(b, 250, 4096)};
  data.mime_type = "application/x-pak";

  p.files.files = {std::move(game), std::move(link), std::move(data)};
  return p;
}

std::vector<uint8_t> join_sections(std::span<const uint8_t> meta, std::span<const uint8_t> chunks,
                                   std::span<const uint8_t> files) {
  std::vector<uint8_t> out;
  out.reserve(meta.size() + chunks.size() + files.size());
  put_bytes(out, meta);
  put_bytes(out, chunks);
  put_bytes(out, files);
  return out;
}

std::vector<uint8_t> write_payload(const PayloadModel& m) {
  return join_sections(write_meta(m.meta), write_chunk_list(m.chunks), write_file_list(m.files));
}

}  // namespace vorlen_manifests_parser::testing
