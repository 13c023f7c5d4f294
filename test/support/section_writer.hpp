// Test-support writer for the three sections of a final payload: metadata,
// chunk data list and file manifest list. Each section is built from a plain
// model; every field a parser checks can be falsified, so valid and damaged
// fixtures come from the same few lines.
//
// Section bytes, all little-endian:
//   metadata    size u32 | version u8 | feature level i32 | is-file-data u8 |
//               app id i32 | app name | build version | launch exe |
//               launch command | prereq ids (u32 count + strings) |
//               prereq name | prereq path | prereq args | [build id] | padding
//   chunk list  size u32 | version u8 | count u32 | GUIDs (16 each) |
//               hashes u64 | SHA-1s (20 each) | groups u8 | window sizes u32 |
//               file sizes u64 | padding
//   file list   size u32 | version u8 | count u32 | filenames | link targets |
//               SHA-1s (20 each) | flags u8 | install tags (string lists) |
//               per file: part count u32 + 28-byte parts (size u32, parent
//               GUID, offset u32, size u32) | [v2: per file element count u32 +
//               16-byte elements | per file MIME type | 32-byte trailers] |
//               padding
// Strings are a u32 length followed by that many bytes.
//
// Default declared sizes: the whole section, its leading fields and padding
// included (for the file list too, whose parser then takes 9 bytes beyond the
// section when that many follow). Every default can be overridden.
//
// Falsifying:
//   - `framing.data_size`      declared size field
//   - `framing.padding`        bytes after the last field (inside the default size)
//   - `framing.truncate_to`    cut the finished section to this many bytes,
//                              counted from the section start (layouts give
//                              the offsets of every column)
//   - `Str::declared_length`   any string's length prefix
//   - `StrList::declared_count` any string list's count
//   - `count`, `part_count`, `v2_element_count`   declared counts; the columns
//                              still hold the entries the model has
//   - `PartModel::parent`      any GUID, also one that no chunk has
//   - `data_version`, `write_build_id`, `write_v2`   versions and what is written
//
// Example, a file list whose first file declares 10,001 parts:
//   FileListModel files;
//   files.files = {FileModel{.filename = "a"}, FileModel{.filename = "b"}};
//   files.files[0].part_count = 10001;
//   auto bytes = write_file_list(files);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorlen_manifests_parser::testing {

using Guid16 = std::array<uint8_t, 16>;
using Sha20 = std::array<uint8_t, 20>;

// Deterministic, distinct values for index n (n < 2^24 gives distinct values).
Guid16 test_guid(uint32_t n);
Sha20 test_sha(uint32_t n);

// A length-prefixed string whose prefix may lie. With a declared length, the
// text is written as given after it (longer or shorter than the prefix says).
struct Str {
  std::string text;
  std::optional<uint32_t> declared_length;

  Str() = default;
  Str(const char* s) : text(s) {}             // NOLINT: implicit by design
  Str(std::string s) : text(std::move(s)) {}  // NOLINT
  Str(std::string s, uint32_t declared) : text(std::move(s)), declared_length(declared) {}
};

// A u32 count followed by strings; the count may lie.
struct StrList {
  std::vector<Str> items;
  std::optional<uint32_t> declared_count;

  StrList() = default;
  StrList(std::initializer_list<Str> l) : items(l) {}  // NOLINT
};

struct SectionFraming {
  std::optional<uint32_t> data_size;
  std::vector<uint8_t> padding;
  std::optional<size_t> truncate_to;
};

// ---- metadata ----------------------------------------------------------------

struct MetaModel {
  SectionFraming framing;
  uint8_t data_version = 1;
  int32_t feature_level = 18;
  uint8_t is_file_data = 0;  // a byte: any non-zero value reads as true
  int32_t app_id = 7;
  Str app_name = "SampleApp";
  Str build_version = "1.0.0-build";
  Str launch_exe = "bin/sample.exe";
  Str launch_command = "-fast";
  StrList prereq_ids;
  Str prereq_name;
  Str prereq_path;
  Str prereq_args;
  Str build_id = "build-0001";
  // Default: written exactly when data_version != 0.
  std::optional<bool> write_build_id;
};

// Offsets inside the section.
struct MetaLayout {
  size_t body = 4;        // first byte after the size field
  size_t fields_end = 0;  // end of the last field, before padding
  size_t end = 0;         // end of the written (possibly truncated) section
};

std::vector<uint8_t> write_meta(const MetaModel& m, MetaLayout* layout = nullptr);

// ---- chunk data list -----------------------------------------------------

struct ChunkModel {
  Guid16 guid{};
  uint64_t hash = 0;
  Sha20 sha{};
  uint8_t group = 0;
  uint32_t window_size = 0;
  uint64_t file_size = 0;
};

// A chunk with test_guid(n), test_sha(n) and plausible distinct values.
ChunkModel test_chunk(uint32_t n);

struct ChunkListModel {
  SectionFraming framing;
  uint8_t data_version = 3;
  std::vector<ChunkModel> chunks;
  std::optional<uint32_t> count;  // default: chunks.size()
};

// Offsets inside the section of the first byte of each column.
struct ChunkListLayout {
  size_t body = 4;
  size_t guids = 0, hashes = 0, shas = 0, groups = 0, window_sizes = 0, file_sizes = 0;
  size_t fields_end = 0;
  size_t end = 0;
};

std::vector<uint8_t> write_chunk_list(const ChunkListModel& m, ChunkListLayout* layout = nullptr);

// ---- file manifest list --------------------------------------------------

struct PartModel {
  uint32_t data_size = 28;  // stored only; the parser never positions by it
  Guid16 parent{};
  uint32_t offset = 0;
  uint32_t size = 0;
};

PartModel part_of(const ChunkModel& chunk, uint32_t offset, uint32_t size);

struct FileModel {
  Str filename;
  Str symlink_target;
  Sha20 sha{};
  uint8_t flags = 0;
  StrList install_tags;
  std::vector<PartModel> parts;
  std::optional<uint32_t> part_count;  // default: parts.size()
  // Version-2 data.
  std::vector<Guid16> v2_elements;
  std::optional<uint32_t> v2_element_count;  // default: v2_elements.size()
  Str mime_type;
  std::array<uint8_t, 32> trailer{};
};

struct FileListModel {
  SectionFraming framing;
  uint8_t data_version = 2;
  std::vector<FileModel> files;
  std::optional<uint32_t> count;  // default: files.size()
  // Default: version-2 data written exactly when data_version == 2.
  std::optional<bool> write_v2;
};

struct FileListLayout {
  size_t body = 9;  // first byte after size, version and count
  size_t filenames = 0, symlink_targets = 0, shas = 0, flags = 0, install_tags = 0;
  size_t chunk_parts = 0;
  std::vector<size_t> part_count_at;                   // per file: its part count
  std::vector<std::vector<size_t>> parts;              // per file, per part: the part's first byte
  size_t v2_arrays = 0, mime_types = 0, trailers = 0;  // equal to fields_end without v2 data
  size_t fields_end = 0;
  size_t end = 0;
};

std::vector<uint8_t> write_file_list(const FileListModel& m, FileListLayout* layout = nullptr);

// ---- payload ---------------------------------------------------------------

struct PayloadModel {
  MetaModel meta;
  ChunkListModel chunks;
  FileListModel files;
};

// A small valid manifest: two chunks, three files (one spanning both chunks,
// one with no parts), install tags, prerequisites and version-2 data.
PayloadModel sample_payload_model();

// The three sections back to back, as a final payload.
std::vector<uint8_t> join_sections(std::span<const uint8_t> meta, std::span<const uint8_t> chunks,
                                   std::span<const uint8_t> files);
std::vector<uint8_t> write_payload(const PayloadModel& m);

}  // namespace vorlen_manifests_parser::testing
