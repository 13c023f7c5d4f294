// The three sections run in order over one payload: where each one starts
// after the one before, and which failures end the parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container_writer.hpp"
#include "lib.hpp"
#include "section_writer.hpp"
#include "test_log.hpp"

namespace vorlen_manifests_parser {
namespace {

using testing::MetaModel;
using testing::PayloadModel;
using testing::Str;
using Bytes = std::vector<uint8_t>;

// Whole manifest around `payload`, zlib-compressed.
Result<Manifest> parse_payload(const Bytes& payload) {
  return parse_manifest(testing::build_manifest(testing::ContainerOptions{}, payload));
}

// Takes the metadata as finished bytes, so a test can malform that section while the two lists
// behind it stay valid.
Bytes payload_with_meta(const Bytes& meta,
                        const PayloadModel& m = testing::sample_payload_model()) {
  return testing::join_sections(meta, testing::write_chunk_list(m.chunks),
                                testing::write_file_list(m.files));
}

// The position the assembly logged for the start of the chunk list.
std::string chunk_list_line(const testing::CapturedLog& log) {
  // The first line with this prefix wins. Without one, "(none)" makes the caller's comparison fail
  // with a readable value.
  for (const testing::LogLine& l : log.lines()) {
    if (l.target == log::targets::kRoot &&
        l.message.rfind("\nReading chunk list starting at position: ", 0) == 0) {
      return l.message;
    }
  }
  return "(none)";
}

// Each metadata section is followed by a valid chunk list and file list; the
// parse succeeds only when the chunk list is looked for where it really is.
TEST(Assembly, ChunkListStartsAfterTheMetadataSection) {
  const MetaModel normal;
  MetaModel padded;
  // As a size, four 0xFF bytes give 0xFFFFFFFF, which is above the 0x40000000 limit.
  padded.framing.padding = Bytes(10, 0xFF);  // read as a data size, these would fail
  MetaModel cut_short;
  // Of the 10 bytes, 4 are the size field; the other 6 hold the version (1), feature level (4) and
  // file-data flag (1). The truncation makes the section really end there, so the chunk list
  // begins at 10.
  cut_short.framing.data_size = 10;  // the app id no longer fits
  cut_short.framing.truncate_to = 10;
  MetaModel bad_string;
  bad_string.launch_exe = Str("x", 0x40000001);
  MetaModel size_zero;
  // The size check fails after 4 bytes and no body is taken, so the section is cut to those 4
  // bytes and the chunk list begins at 4.
  size_zero.framing.data_size = 0;
  size_zero.framing.truncate_to = 4;

  struct Case {
    const char* name;
    Bytes meta;
    bool has_meta;
  };
  const Case cases[] = {
      {"complete", testing::write_meta(normal), true},
      {"10 bytes beyond its fields", testing::write_meta(padded), true},
      {"failing after its body was taken", testing::write_meta(cut_short), false},
      {"failing inside a whole body", testing::write_meta(bad_string), false},
      {"data size 0", testing::write_meta(size_zero), false},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case keeps chunk_list_line from finding the line of an earlier one.
    testing::CapturedLog log;
    const Result<Manifest> r = parse_payload(payload_with_meta(c.meta));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->meta.has_value(), c.has_meta) << c.name;
    ASSERT_TRUE(r->chunk_list && r->file_list) << c.name;
    EXPECT_EQ(r->chunk_list->elements.size(), 2u) << c.name;
    EXPECT_EQ(r->file_list->file_manifest_list.size(), 3u) << c.name;
    // The metadata starts the payload at position 0, so its length is also where the chunk list
    // starts.
    const size_t at = c.meta.size();
    std::string hex;
    for (size_t v = at; v; v /= 16) hex.insert(hex.begin(), "0123456789abcdef"[v % 16]);
    EXPECT_EQ(chunk_list_line(log), "\nReading chunk list starting at position: " +
                                        std::to_string(at) + " (0x" + hex + ")")
        << c.name;
  }
}

// Broken metadata costs the caller the metadata alone: the parse succeeds, the optional stays
// empty, and the reason survives as an error line in the log.
TEST(Assembly, MetadataFailureIsLoggedAndDropped) {
  MetaModel m;
  m.framing.data_size = 0;
  m.framing.truncate_to = 4;
  testing::CapturedLog log;
  const Result<Manifest> r = parse_payload(payload_with_meta(testing::write_meta(m)));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->meta);
  bool found = false;
  // Level and target are checked on the line whose text matches exactly; the flag catches the case
  // where no such line was logged.
  for (const testing::LogLine& l : log.lines()) {
    if (l.message ==
        "Failed to parse metadata: invalid data: Invalid data size: 0 (0x0). Must be between 1 "
        "and 1GB") {
      found = true;
      EXPECT_EQ(l.level, log::Level::Error);
      EXPECT_EQ(l.target, log::targets::kRoot);
    }
  }
  EXPECT_TRUE(found);
}

// Unlike the metadata, both lists are required, so an error in one becomes the error of the whole
// parse, with its text unchanged.
TEST(Assembly, EitherListFailingFailsTheWholeParse) {
  PayloadModel too_many_files = testing::sample_payload_model();
  too_many_files.files.count = 1000001;
  PayloadModel bad_chunk_count = testing::sample_payload_model();
  bad_chunk_count.chunks.count = 1000001;
  PayloadModel cut_file_list = testing::sample_payload_model();
  // The size, version and count fields take 9 bytes, which leaves 2 of the 4 bytes of the first
  // filename's length.
  cut_file_list.files.framing.truncate_to = 11;
  struct Case {
    const char* name;
    PayloadModel model;
    std::string text;
  };
  const Case cases[] = {
      {"file count", too_many_files, "invalid data: File count exceeds reasonable limit"},
      {"chunk count", bad_chunk_count,
       "invalid data: Invalid count: 1000001 (0xf4241). Must be less than 1,000,000"},
      {"file list cut in its first filename", cut_file_list,
       "I/O: Expected 4 bytes for u32 but got 2 bytes"},
  };
  for (const Case& c : cases) {
    const Result<Manifest> r = parse_payload(testing::write_payload(c.model));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
}

TEST(Assembly, SampleManifestEndToEnd) {
  const PayloadModel m = testing::sample_payload_model();
  const Result<Manifest> r = parse_payload(testing::write_payload(m));
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r->meta);
  EXPECT_EQ(r->meta->app_name, "Sample Game");
  EXPECT_EQ(model::decoded(r->meta->prereq_ids),
            (std::vector<std::string>{"prereq-a", "prereq-b"}));
  const auto& files = r->file_list->file_manifest_list;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].file_size, 1234u);
  // The part names its chunk by GUID in the payload; index 1 shows that it was resolved against
  // the chunk list parsed before it.
  EXPECT_EQ(files[0].chunk_parts[1].chunk(), 1u);
  EXPECT_EQ(files[1].symlink_target, "game.exe");
  EXPECT_EQ(files[2].mime_type, "application/x-pak");
}

}  // namespace
}  // namespace vorlen_manifests_parser
