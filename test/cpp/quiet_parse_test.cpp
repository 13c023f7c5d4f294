// With no log sink the file list reads whole runs of chunk parts with one
// bounds check; with a sink it reads them field by field and logs. Both must
// give the same records and leave the reader at the same place.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "section_writer.hpp"
#include "test_log.hpp"
#include "types/chunk.hpp"
#include "types/file.hpp"

namespace vorlen_manifests_parser {
namespace {

using parser::ManifestReader;
using testing::ChunkListModel;
using testing::FileListModel;
using testing::FileModel;
using testing::PartModel;
using Bytes = std::vector<uint8_t>;

const ChunkListModel& chunk_model() {
  static const ChunkListModel m = [] {
    ChunkListModel c;
    for (uint32_t i = 0; i < 5; ++i) c.chunks.push_back(testing::test_chunk(i));
    return c;
  }();
  return m;
}

model::ChunkDataList chunks() {
  const Bytes b = testing::write_chunk_list(chunk_model());
  ManifestReader r(b);
  return std::move(types::parse_chunk_list(r)).value();
}

PartModel known(uint32_t chunk, uint32_t size) {
  return testing::part_of(chunk_model().chunks[chunk], chunk * 7, size);
}
PartModel unknown() {
  return PartModel{.data_size = 28, .parent = testing::test_guid(999), .offset = 3, .size = 4};
}

// Everything the parse yields, as one comparable text.
std::string describe(const Result<model::FileManifestList>& r, uint64_t position) {
  if (!r.ok()) return "error " + r.error().text() + " at " + std::to_string(position);
  std::string out = "at " + std::to_string(position);
  for (const model::FileManifest& f : r->file_manifest_list) {
    out += '\n';
    out += f.filename.decoded();
    out += " size " + std::to_string(f.file_size) + " mime ";
    out += f.mime_type.decoded();
    for (const model::ChunkPart& p : f.chunk_parts) {
      out += "\n  " + std::to_string(p.data_size()) + " " + p.parent_guid().text() + " " +
             std::to_string(p.offset()) + " " + std::to_string(p.size()) + " " +
             (p.chunk() ? std::to_string(*p.chunk()) : "-");
    }
  }
  return out;
}

std::string parse(const Bytes& section, bool logged) {
  const model::ChunkDataList list = chunks();
  ManifestReader r(section);
  if (logged) {
    testing::CapturedLog log;
    const auto result = types::parse_file_list(r, list);
    return describe(result, r.position());
  }
  const auto result = types::parse_file_list(r, list);
  return describe(result, r.position());
}

TEST(QuietFileList, GivesWhatTheLoggedReadGives) {
  struct Case {
    const char* name;
    std::function<void(FileListModel&)> edit;
    size_t cut_from_end = 0;  // bytes taken off the section's end
  };
  const std::vector<Case> cases = {
      {"whole parts", [](FileListModel&) {}},
      {"unknown parent in the middle: the next count is read from its offset",
       [](FileListModel& m) {
         m.files[0].parts = {known(0, 10), unknown(), known(1, 5)};
       }},
      {"unknown first parent",
       [](FileListModel& m) {
         m.files[1].parts = {unknown(), known(2, 9)};
       }},
      {"unknown parent after a full group of eight",
       [](FileListModel& m) {
         m.files[0].parts.assign(9, known(3, 1));
         m.files[0].parts.push_back(unknown());
       }},
      {"sixteen parts, all known",
       [](FileListModel& m) { m.files[2].parts.assign(16, known(4, 0xFFFFFFFF)); }},
      {"a count larger than the parts that follow",
       [](FileListModel& m) { m.files[2].part_count = 9; }},
      {"a count above the limit", [](FileListModel& m) { m.files[1].part_count = 10001; }},
      {"the body ends inside the last file's parts", [](FileListModel&) {}, 40},
  };
  for (const Case& c : cases) {
    FileListModel m;
    m.data_version = 2;
    m.files = {FileModel{.filename = "a"}, FileModel{.filename = "b"}, FileModel{.filename = "c"}};
    m.files[0].parts = {known(0, 1), known(1, 2), known(2, 3)};
    m.files[1].parts = {known(3, 4)};
    m.files[2].parts = {known(4, 5), known(0, 6)};
    for (FileModel& f : m.files) f.mime_type = "text/" + f.filename.text;
    c.edit(m);
    Bytes section = testing::write_file_list(m);
    section.resize(section.size() - c.cut_from_end);
    EXPECT_EQ(parse(section, false), parse(section, true)) << c.name;
  }
}

TEST(QuietFileList, GivesWhatTheLoggedReadGivesOnDamagedParts) {
  // Ten files of 1 to 12 parts; then a few bytes of the part column are
  // overwritten with values that name an unknown chunk or change a count, so
  // that the reads that follow start from wherever the damage left the reader.
  FileListModel m;
  m.data_version = 2;
  for (uint32_t j = 0; j < 10; ++j) {
    // Appended rather than `"f" + std::to_string(j)`, which g++ 12 at -O3
    // wrongly reports as an overlapping copy (-Wrestrict).
    FileModel f{.filename = std::string("f").append(std::to_string(j))};
    for (uint32_t k = 0; k <= (j * 5) % 12; ++k) f.parts.push_back(known((j + k) % 5, j * 100 + k));
    f.mime_type = std::string("m").append(std::to_string(j));
    m.files.push_back(f);
  }
  testing::FileListLayout at;
  const Bytes base = testing::write_file_list(m, &at);
  const size_t first = at.part_count_at.front();
  const size_t span = at.v2_arrays - first;
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int round = 0; round < 300; ++round) {
    Bytes section = base;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = first + next() % span;
      // Small values make plausible counts; others spoil a GUID.
      section[pos] = next() % 2 ? static_cast<uint8_t>(next() % 4) : static_cast<uint8_t>(next());
    }
    EXPECT_EQ(parse(section, false), parse(section, true)) << "round " << round;
  }
}

}  // namespace
}  // namespace vorlen_manifests_parser
