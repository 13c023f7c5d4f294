// The file manifest list record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "model/chunk.hpp"
#include "model/ids.hpp"
#include "model/text.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser::model {

// An iterator over `Range::operator[]`, for the lists below whose elements
// are made when asked for: it gives values, not references.
template <class Range, class Value>
class IndexIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using reference = Value;
  using pointer = void;

  IndexIterator() = default;
  IndexIterator(const Range* range, size_t at) : range_(range), at_(at) {}
  Value operator*() const { return (*range_)[at_]; }
  IndexIterator& operator++() {
    ++at_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator was = *this;
    ++at_;
    return was;
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.at_ == b.at_; }

 private:
  const Range* range_ = nullptr;
  size_t at_ = 0;
};

// A file's chunk parts: a run of parts in their 28-byte stored form, one
// after another, and the entry each resolved to. A part is made when asked
// for, so the list stores four bytes per part beside the bytes it views.
class PartList {
 public:
  PartList() = default;
  PartList(const uint8_t* stored, const uint32_t* entries, size_t count)
      : stored_(stored), entries_(entries), count_(count) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  ChunkPart operator[](size_t k) const {
    return ChunkPart::from_entry(stored_ + k * ChunkPart::kBytes, entries_[k]);
  }
  ChunkPart front() const { return (*this)[0]; }
  ChunkPart back() const { return (*this)[count_ - 1]; }
  IndexIterator<PartList, ChunkPart> begin() const { return {this, 0}; }
  IndexIterator<PartList, ChunkPart> end() const { return {this, count_}; }

 private:
  const uint8_t* stored_ = nullptr;
  const uint32_t* entries_ = nullptr;
  size_t count_ = 0;
};

// The file record's plain fields: one value per file, kept in a column of
// FileColumns and copied as it is into the record, which a file beyond the
// column's end leaves at its default. Each line gives the member's type, the
// record's member and the column, so a new such field is this one line
// (and the reader that fills its column).
//   file_size: the sum of the parts' sizes, shown as a signed 64-bit number
//   mime_type: data version 2 only
#define VMP_FILE_PLAIN_COLUMNS(C)          \
  C(Text, symlink_target, symlink_targets) \
  C(uint64_t, file_size, file_sizes)       \
  C(Text, mime_type, mime_types)

// One file, as callers see it. Made from the list's columns when asked for.
struct FileManifest {
  Text filename;
  Sha1Hash sha_hash;
  uint8_t file_meta_flags = 0;
  std::span<const Text> install_tags;
  PartList chunk_parts;
#define VMP_FILE_MEMBER(type, member, column) type member{};
  VMP_FILE_PLAIN_COLUMNS(VMP_FILE_MEMBER)
#undef VMP_FILE_MEMBER
};

// The columns of the plain fields, one vector each.
struct PlainFileColumns {
#define VMP_FILE_COLUMN(type, member, column) std::vector<type> column;
  VMP_FILE_PLAIN_COLUMNS(VMP_FILE_COLUMN)
#undef VMP_FILE_COLUMN
};

// The files of a list kept by column, as the format stores them: each
// column is read in one pass into one array (or viewed where it lies), and
// a file's record is made only when asked for. Making the records as the
// columns are read would write and walk several times the bytes.
//
// Columns may be shorter than the list: a file beyond one has an empty text,
// a zero SHA-1 or flag, no tags, no parts or a zero size.
class FileColumns : public PlainFileColumns {
 public:
  std::vector<Text> filenames;
  support::Bytes sha_hashes;  // 20 bytes per file, the last one possibly cut short
  support::Bytes meta_flags;  // one byte per file
  // File i's install tags are tag_storage[tag_ends[i - 1], tag_ends[i]).
  std::vector<uint32_t> tag_ends;
  std::vector<Text> tag_storage;
  // File i's parts stand from part_starts[i], one after another, and their
  // entries are part_entries[part_ends[i - 1], part_ends[i]).
  std::vector<const uint8_t*> part_starts;
  std::vector<uint32_t> part_ends;
  std::vector<uint32_t> part_entries;  // see ChunkPart::entry_code()

  size_t size() const { return filenames.size(); }
  bool empty() const { return filenames.empty(); }

  FileManifest operator[](size_t i) const {
    FileManifest f;
    f.filename = filenames[i];
#define VMP_FILE_COPY(type, member, column) \
  if (i < column.size()) f.member = column[i];
    VMP_FILE_PLAIN_COLUMNS(VMP_FILE_COPY)
#undef VMP_FILE_COPY
    const size_t sha_at = i * 20;
    if (sha_at < sha_hashes.size()) {
      const size_t n = sha_hashes.size() - sha_at < 20 ? sha_hashes.size() - sha_at : 20;
      std::memcpy(f.sha_hash.bytes.data(), sha_hashes.data() + sha_at, n);
    }
    if (i < meta_flags.size()) f.file_meta_flags = meta_flags[i];
    if (i < tag_ends.size()) {
      const uint32_t first = i == 0 ? 0 : tag_ends[i - 1];
      f.install_tags = std::span<const Text>(tag_storage).subspan(first, tag_ends[i] - first);
    }
    if (i < part_ends.size()) {
      const uint32_t first = i == 0 ? 0 : part_ends[i - 1];
      f.chunk_parts = PartList(part_starts[i], part_entries.data() + first, part_ends[i] - first);
    }
    return f;
  }
  IndexIterator<FileColumns, FileManifest> begin() const {
    return {this, 0};
  }
  IndexIterator<FileColumns, FileManifest> end() const {
    return {this, size()};
  }
};

struct FileManifestList {
  uint32_t data_size = 0;
  uint8_t data_version = 0;
  uint32_t count = 0;
  FileColumns file_manifest_list;
};

}  // namespace vorlen_manifests_parser::model
