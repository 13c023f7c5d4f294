/*
 * Checks how one metadata section is decoded from its bytes. A MetaModel describes the section,
 * testing::write_meta turns it into bytes, and parse runs types::parse_meta over them, often with
 * bytes of a following section appended. Both the result and the position where the reader stops
 * are judged, because the chunk list is read from wherever the metadata ends. The framing
 * overrides let a test declare a size that disagrees with the bytes written, which is how the
 * range check, the short body and the padding are reached. The last test pins the debug log text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "container_writer.hpp"
#include "section_parse.hpp"
#include "section_writer.hpp"
#include "test_log.hpp"
#include "types/meta.hpp"

namespace vorlen_manifests_parser {
namespace {

using model::ManifestMeta;
using parser::ManifestReader;
using testing::MetaLayout;
using testing::MetaModel;
using testing::Str;
using Bytes = std::vector<uint8_t>;

using Parsed = testing::ParsedSection<ManifestMeta>;
using testing::error_text;

// Returns the parse result together with the reader's final position, so a test can check where
// the reader stopped after a failure as well as after a success.
Parsed parse(const Bytes& payload) {
  return testing::parse_section(payload, [](ManifestReader& r) { return types::parse_meta(r); });
}

// The tail stands for the start of the next section. A field that read past the declared size
// would take these bytes and show up as a wrong position or a wrong error text.
Bytes with_tail(Bytes section, size_t tail = 16) {
  return testing::with_tail(std::move(section), tail);
}

// Neighbouring fields get different values, so two fields read in the wrong order cannot cancel
// out. The negative numbers check that the sign survives, and the empty middle id checks that an
// empty list entry is kept.
TEST(Meta, ReadsEveryFieldInOrder) {
  MetaModel m;
  m.data_version = 1;
  m.feature_level = -3;
  m.is_file_data = 2;
  m.app_id = -42;
  m.app_name = "App";
  m.build_version = "1.2";
  m.launch_exe = "a.exe";
  m.launch_command = "-x";
  m.prereq_ids = {"p1", "", "p3"};
  m.prereq_name = "PN";
  m.prereq_path = "PP";
  m.prereq_args = "PA";
  m.build_id = "BID";
  const Bytes section = testing::write_meta(m);
  const Parsed p = parse(with_tail(section));
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  const ManifestMeta& got = p.result.value();
  // The declared size counts its own four bytes, so it equals the length of the whole section and
  // not that of the body after it.
  EXPECT_EQ(got.data_size, section.size());
  EXPECT_EQ(got.data_version, 1);
  EXPECT_EQ(got.feature_level, -3);
  EXPECT_TRUE(got.is_file_data);  // any non-zero byte
  EXPECT_EQ(got.app_id, -42);
  EXPECT_EQ(got.app_name, "App");
  EXPECT_EQ(got.build_version, "1.2");
  EXPECT_EQ(got.launch_exe, "a.exe");
  EXPECT_EQ(got.launch_command, "-x");
  EXPECT_EQ(model::decoded(got.prereq_ids), (std::vector<std::string>{"p1", "", "p3"}));
  EXPECT_EQ(got.prereq_name, "PN");
  EXPECT_EQ(got.prereq_path, "PP");
  EXPECT_EQ(got.prereq_args, "PA");
  EXPECT_EQ(got.build_id, "BID");
  EXPECT_EQ(p.position, section.size());
}

TEST(Meta, BuildIdOnlyFromDataVersionOne) {
  struct Case {
    uint8_t version;
    bool write_build_id;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {0, false, std::nullopt},
      // At version 0 a build id in the file is just ignored body bytes.
      {0, true, std::nullopt},
      {1, true, "B-1"},
      {2, true, "B-1"},
      {255, true, "B-1"},
  };
  for (const Case& c : cases) {
    MetaModel m;
    m.data_version = c.version;
    m.write_build_id = c.write_build_id;
    m.build_id = "B-1";
    const Bytes section = testing::write_meta(m);
    const Parsed p = parse(with_tail(section));
    ASSERT_TRUE(p.result.ok()) << int{c.version} << ": " << error_text(p);
    EXPECT_EQ(p.result->build_id, c.expected) << int{c.version};
    // The position is the section end in each case, including version 0 with a build id written:
    // the body is consumed by its declared size, not by the fields decoded from it.
    EXPECT_EQ(p.position, section.size()) << int{c.version};
  }
}

TEST(Meta, IsFileDataIsAnyNonZeroByte) {
  for (const auto& [byte, expected] :
       {std::pair<uint8_t, bool>{0, false}, {1, true}, {2, true}, {0xFF, true}}) {
    MetaModel m;
    m.is_file_data = byte;
    const Parsed p = parse(testing::write_meta(m));
    ASSERT_TRUE(p.result.ok()) << error_text(p);
    EXPECT_EQ(p.result->is_file_data, expected) << int{byte};
  }
}

TEST(Meta, EmptyStringsAndListsStayPresent) {
  MetaModel m;
  m.app_name = "";
  m.build_id = "";
  const Parsed p = parse(testing::write_meta(m));
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_EQ(p.result->app_name, "");
  EXPECT_TRUE(p.result->prereq_ids.empty());
  // An empty build id is a present optional holding "", which callers can tell apart from the
  // nullopt that data version 0 gives. The check must stop the test here, since the next line
  // dereferences the optional.
  ASSERT_TRUE(p.result->build_id.has_value());
  EXPECT_EQ(*p.result->build_id, "");
}

// A version-0 section whose strings are all empty unless `change` sets them.
Bytes bare_meta(void (*change)(MetaModel&)) {
  // With version 0 there is no build id, so the result is 46 bytes: 14 for the size, version,
  // feature level, flag and app id, then eight 4-byte values, namely seven empty strings and the
  // prerequisite count. The changes are applied last and so override these settings.
  MetaModel m;
  m.data_version = 0;
  m.app_name = m.build_version = m.launch_exe = m.launch_command = "";
  change(m);
  return testing::write_meta(m);
}

// Failures and where each leaves the payload reader. Every section is
// followed by bytes of the next one, which no field may reach.
TEST(Meta, FailuresAndReaderPositions) {
  struct Case {
    const char* name;
    Bytes section;
    std::string text;
    uint64_t position;
  };
  // Most field failures leave the reader at this offset, not at the failing field, because the
  // whole body is taken before its fields are decoded. A refused size leaves it at 4, just after
  // the size field.
  const size_t bare = bare_meta([](MetaModel&) {}).size();
  std::vector<Case> cases = {
      {"size 0", bare_meta([](MetaModel& m) { m.framing.data_size = 0; }),
       "invalid data: Invalid data size: 0 (0x0). Must be between 1 and 1GB", 4},
      {"size 1 GiB + 1", bare_meta([](MetaModel& m) { m.framing.data_size = 0x40000001; }),
       "invalid data: Invalid data size: 1073741825 (0x40000001). Must be between 1 and 1GB", 4},
      {"size 4294967295", bare_meta([](MetaModel& m) { m.framing.data_size = 0xFFFFFFFF; }),
       "invalid data: Invalid data size: 4294967295 (0xffffffff). Must be between 1 and 1GB", 4},
      // The 6 body bytes are taken whole, then the app id finds none of them.
      {"size 10", bare_meta([](MetaModel& m) { m.framing.data_size = 10; }),
       "I/O: Expected 4 bytes for i32 but got 0 bytes", 10},
      {"app name over the string limit",
       bare_meta([](MetaModel& m) { m.app_name = Str("", 0x40000001); }),
       "I/O: String length (1073741825) exceeds maximum allowed size of 1073741824 bytes", bare},
      // After its prefix: its 3 bytes and five empty strings of 4 bytes.
      {"launch exe longer than the body",
       bare_meta([](MetaModel& m) { m.launch_exe = Str("abc", 100); }),
       "I/O: Expected 100 bytes for string but got 23 bytes", bare + 3},
      // The count of 5 takes prereq name, path and args as ids, then finds nothing.
      {"prerequisite count beyond the ids",
       bare_meta([](MetaModel& m) { m.prereq_ids.declared_count = 5; }),
       "I/O: Expected 4 bytes for u32 but got 0 bytes", bare},
      {"build id cut off at version 1", bare_meta([](MetaModel& m) {
         // Version 1 makes the reader expect a build id, but the declared size ends after the
         // prerequisite arguments, so the length prefix of the build id finds 0 bytes.
         m.data_version = 1;
         m.write_build_id = false;
       }),
       "I/O: Expected 4 bytes for u32 but got 0 bytes", bare},
  };
  // These sizes pass the range check of 1 to 1 GiB yet cover no more than the size field itself.
  // The body must come out as 0 bytes, not as a wrapped-around 1 - 4, so the version byte is the
  // first read to fail.
  for (uint32_t size = 1; size <= 4; ++size) {
    MetaModel m;
    m.framing.data_size = size;
    cases.push_back(
        {"tiny size", testing::write_meta(m), "I/O: Expected 1 byte for u8 but got 0 bytes", 4});
  }
  for (const Case& c : cases) {
    // The tail makes the limit visible. In the launch exe case 23 body bytes remain; a reader that
    // ignored the section end would report 23 + 64 = 87 bytes instead.
    const Parsed p = parse(with_tail(c.section, 64));
    EXPECT_EQ(error_text(p), c.text) << c.name;
    EXPECT_EQ(p.position, c.position) << c.name;
  }
}

TEST(Meta, ShortSizeFieldLeavesTheReaderAtTheEnd) {
  const Parsed none = parse({});
  EXPECT_EQ(error_text(none), "I/O: Expected 4 bytes for u32 but got 0 bytes");
  EXPECT_EQ(none.position, 0u);
  // A failed read still consumes what was there: two of the four bytes exist, and the reader ends
  // at 2 rather than going back to 0.
  const Parsed two = parse({0x05, 0x00});
  EXPECT_EQ(error_text(two), "I/O: Expected 4 bytes for u32 but got 2 bytes");
  EXPECT_EQ(two.position, 2u);
}

TEST(Meta, DataSizeOfOneGibPassesAndUsesTheBytesPresent) {
  MetaModel m;
  // Exactly 1 GiB is the largest size accepted; 0x40000001 is refused in the failure table. The
  // body is then cut to the bytes present, while data_size keeps the declared value.
  m.framing.data_size = 0x40000000;
  const Bytes section = testing::write_meta(m);
  const Parsed p = parse(section);
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_EQ(p.result->data_size, 0x40000000u);
  EXPECT_EQ(p.result->build_id, "build-0001");
  EXPECT_EQ(p.position, section.size());
}

TEST(Meta, BytesAfterTheFieldsAreTakenWithTheBody) {
  MetaModel m;
  // The writer counts the padding in the declared size, so the ten bytes belong to the section
  // although no field uses them. The reader has to skip them, or the next section would be read
  // ten bytes too early.
  m.framing.padding = Bytes(10, 0xAB);
  MetaLayout layout;
  const Bytes section = testing::write_meta(m, &layout);
  const Parsed p = parse(with_tail(section));
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  EXPECT_EQ(p.result->data_size, layout.fields_end + 10);
  EXPECT_EQ(p.position, layout.fields_end + 10);
}

TEST(Meta, DebugLines) {
  MetaModel m;
  m.data_version = 1;
  m.feature_level = -1;
  m.is_file_data = 1;
  m.app_id = 255;
  m.prereq_ids = {"a", "b\"c"};
  // Of the 200 bytes declared, 4 are the size field, which gives the 196 in the warning and in the
  // reader line.
  m.framing.data_size = 200;  // longer than the section: the short-body warning
  const Bytes section = testing::write_meta(m);
  testing::CapturedLog log;
  const Parsed p = parse(section);
  ASSERT_TRUE(p.result.ok()) << error_text(p);
  std::vector<std::string> got;
  for (const testing::LogLine& l : log.lines()) {
    EXPECT_EQ(l.target, log::targets::kMeta);
    // Even the line that starts with "Warning:" is logged at Debug level, so a short body does not
    // show up at Warn.
    EXPECT_EQ(l.level, log::Level::Debug);
    got.push_back(l.message);
  }
  // The order is that of the reads. Negative numbers print their 32-bit pattern in hex, so -1
  // gives 0xffffffff, and ids are quoted with inner quotes escaped. Values not set above, such as
  // SampleApp, are MetaModel defaults, so changing those defaults changes this list.
  const std::vector<std::string> expected = {
      "Reading metadata:",
      "  Data size: 200 (0xc8)",
      "Warning: Expected 196 bytes but only " + std::to_string(section.size() - 4) +
          " bytes available for metadata. Using available data.",
      "ManifestMeta: using limited reader with 196 bytes",
      "  Data version: 1 (0x1)",
      "  Feature level: -1 (0xffffffff)",
      "  Is file data: true",
      "  App ID: 255 (0xff)",
      "  App name: SampleApp",
      "  Build version: 1.0.0-build",
      "  Launch exe: bin/sample.exe",
      "  Launch command: -fast",
      "  Prerequisite IDs: [\"a\", \"b\\\"c\"]",
      "  Prerequisite name: ",
      "  Prerequisite path: ",
      "  Prerequisite args: ",
      "  Build ID: build-0001",
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vorlen_manifests_parser
