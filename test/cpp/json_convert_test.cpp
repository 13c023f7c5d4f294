// The JSON route's decoders and the conversion of a document into a Manifest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib.hpp"
#include "support/text.hpp"
#include "test_log.hpp"
#include "types/json_manifest.hpp"

namespace vmp = vorlen_manifests_parser;
namespace t = vmp::types;

namespace {

// Expected outcome of one decoder call: a value, or the failure's full text.
template <class T>
struct Decoded {
  const char* input;
  // Not looked at when an error is expected; the tables put 0 there.
  T value;
  const char* error;  // nullptr when `value` is expected
};

// T is named at each call because it cannot be deduced from a braced list. A failed ASSERT leaves
// this helper, so the rest of that table is not tried.
template <class T, class F>
void check_decoder(const std::vector<Decoded<T>>& cases, F decode) {
  for (const Decoded<T>& c : cases) {
    auto r = decode(c.input);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << "'" << c.input << "'";
      // The kind is compared apart from the text, so a failure with the right words but the wrong
      // category is still caught.
      EXPECT_EQ(r.error().kind(), vmp::ParseError::Kind::InvalidData);
      EXPECT_EQ(r.error().text(), c.error) << "'" << c.input << "'";
    } else {
      ASSERT_TRUE(r.ok()) << "'" << c.input << "': " << r.error().text();
      EXPECT_EQ(*r, c.value) << "'" << c.input << "'";
    }
  }
}

// Longer texts lose their front before parsing: "013000000000" is read as "00000000" and gives 0,
// and "x12345678" drops its bad first character. "12345678 " becomes "2345678 " and fails on the
// space. Eight digits give at most 99999999, which fits the signed result.
TEST(JsonDecoders, VersionFromTheLastEightBytes) {
  // The literal with the two-byte character is split in two because a hex escape takes in as many
  // hex digits as follow, and would swallow the "1234567". Its last eight bytes are A9 and the
  // seven digits.
  check_decoder<int32_t>(
      {
          {"21", 21, nullptr},
          {"+5", 5, nullptr},
          {"013000000000", 0, nullptr},
          {"x12345678", 12345678, nullptr},
          {"99999999", 99999999, nullptr},
          {"", 0, "invalid data: Invalid version format: cannot parse integer from empty string"},
          {"1.0", 0, "invalid data: Invalid version format: invalid digit found in string"},
          {"+", 0, "invalid data: Invalid version format: invalid digit found in string"},
          {"-1", 0, "invalid data: Invalid version format: invalid digit found in string"},
          {" 1", 0, "invalid data: Invalid version format: invalid digit found in string"},
          {"12345678 ", 0, "invalid data: Invalid version format: invalid digit found in string"},
          // The cut falls inside "é": its second byte is kept and is no digit.
          {"a\xC3\xA9"
           "1234567",
           0, "invalid data: Invalid version format: invalid digit found in string"},
      },
      t::parse_version_text);
}

// The text is judged as an unsigned 32-bit number and its bits are then kept in a signed field:
// 2147483648 is 2^31 and becomes INT32_MIN, and 4294967295 becomes -1. The text "-1" is still
// refused, although -1 is a possible result.
TEST(JsonDecoders, AppIdKeepsThirtyTwoBitsInTheSignedField) {
  check_decoder<int32_t>(
      {
          {"7", 7, nullptr},
          {"+7", 7, nullptr},
          {"007", 7, nullptr},
          {"2147483647", 2147483647, nullptr},
          {"2147483648", INT32_MIN, nullptr},
          {"4294967295", -1, nullptr},
          {"4294967296", 0,
           "invalid data: Invalid app ID format: number too large to fit in target type"},
          {"99999999999", 0,
           "invalid data: Invalid app ID format: number too large to fit in target type"},
          // Judged left to right: the value is too large before the 'x' is reached.
          {"4294967296x", 0,
           "invalid data: Invalid app ID format: number too large to fit in target type"},
          {"42x", 0, "invalid data: Invalid app ID format: invalid digit found in string"},
          {"-1", 0, "invalid data: Invalid app ID format: invalid digit found in string"},
          {"", 0, "invalid data: Invalid app ID format: cannot parse integer from empty string"},
      },
      t::parse_app_id);
}

// The range check is at 64 bits and the upper half is then dropped: 4294967297 is 2^32 + 1 and
// gives 1, and 18446744073709551615 gives 4294967295. One more than that no longer fits 64 bits
// and is an error. Unlike the app ID, a value of 2^32 is accepted and gives 0.
TEST(JsonDecoders, NumberTextKeepsTheLowThirtyTwoBits) {
  check_decoder<uint32_t>(
      {
          {"0", 0, nullptr},
          {"+5", 5, nullptr},
          {"4294967295", 4294967295u, nullptr},
          {"4294967296", 0, nullptr},
          {"4294967297", 1, nullptr},
          {"18446744073709551615", 4294967295u, nullptr},
          {"18446744073709551616", 0,
           "invalid data: Invalid number string '18446744073709551616': number too large to fit in "
           "target type"},
          {"", 0, "invalid data: Invalid number string '': cannot parse integer from empty string"},
          {"12 ", 0, "invalid data: Invalid number string '12 ': invalid digit found in string"},
          {"0x10", 0, "invalid data: Invalid number string '0x10': invalid digit found in string"},
      },
      t::parse_number_text);
}

std::string hash_text(std::array<uint8_t, 20> b) {
  return vmp::support::hex(b);
}

// A file hash is text of three decimal digits for each of its 20 bytes, so "010" is ten and shows
// as 0a in hex. A group may start with a plus sign, as "+12" does, and may be at most 255. Length
// is counted in bytes, so a two-byte character takes two of the 60 places.
TEST(JsonDecoders, FileHashOfSixtyDigits) {
  std::string counting;
  // Pads each number to three digits, "001" up to "020", which decodes to the bytes 01 to 14 in
  // hex.
  for (int i = 1; i <= 20; ++i) counting += (i < 10 ? "00" : "0") + std::to_string(i);
  const std::string zeros(60, '0');
  struct Case {
    std::string input;
    const char* hash;  // or the failure text
    bool ok;
  };
  // The input with "+1+" is 54 zeros, that group and three more zeros, so it still has 60 bytes
  // and gets past the length check to fail on its second plus sign.
  const std::vector<Case> cases = {
      {zeros, "0000000000000000000000000000000000000000", true},
      {counting, "0102030405060708090a0b0c0d0e0f1011121314", true},
      {"+12" + zeros.substr(3), "0c00000000000000000000000000000000000000", true},
      {zeros.substr(3) + "255", "00000000000000000000000000000000000000ff", true},
      {zeros.substr(1), "invalid data: Invalid file hash length: 59", false},
      {zeros + "0", "invalid data: Invalid file hash length: 61", false},
      {"", "invalid data: Invalid file hash length: 0", false},
      {"256" + zeros.substr(3),
       "invalid data: Invalid hash byte '256': number too large to fit in target type", false},
      {"25a" + zeros.substr(3),
       "invalid data: Invalid hash byte '25a': invalid digit found in string", false},
      {zeros.substr(6) + "+1+" + "000",
       "invalid data: Invalid hash byte '+1+': invalid digit found in string", false},
      // A whole two-byte character inside one group, then one cut by a group
      // boundary: the cut piece shows as U+FFFD.
      {"1\xC3\xA9" + zeros.substr(3),
       "invalid data: Invalid hash byte '1\xC3\xA9': invalid digit found in string", false},
      {"12\xC3\xA9" + zeros.substr(4),
       "invalid data: Invalid hash byte '12\xEF\xBF\xBD': invalid digit found in string", false},
  };
  for (const Case& c : cases) {
    auto r = t::decode_file_hash(c.input);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().text();
      EXPECT_EQ(hash_text(*r), c.hash) << c.input;
    } else {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error().text(), c.hash) << c.input;
    }
  }
}

TEST(JsonDecoders, GuidInFourFormsAndFourFaults) {
  const std::string want = "00112233-4455-6677-8899-aabbccddeeff";
  // Upper and lower case, with or without hyphens, braces or the urn prefix, must give the same
  // value, which is printed in lower case with hyphens.
  for (const char* form :
       {"00112233445566778899AABBCCDDEEFF", "00112233-4455-6677-8899-aabbccddeeff",
        "{00112233-4455-6677-8899-AABBCCDDEEFF}",
        "urn:uuid:00112233-4455-6677-8899-aabbccddeeff"}) {
    auto r = t::parse_guid(form);
    ASSERT_TRUE(r.ok()) << form << ": " << r.error().text();
    // append_guid_text adds to the string it is given, so each form starts with an empty one.
    std::string text;
    vmp::support::append_guid_text(text, *r);
    EXPECT_EQ(text, want) << form;
  }

  struct Case {
    std::string input;
    const char* fault;
  };
  const std::string chars =
      "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
      "found ";
  // The order of the checks shows where an input has two faults. Bad characters come first: the
  // five-byte text starting with two accented letters is reported for its first character, not its
  // length. The number of groups comes next, so "0-0-0-0-0-0" is not faulted for its short groups.
  // Group lengths come last. Positions count from 1 and include a prefix or brace, which puts the
  // "x" after "urn:uuid:0011223" at 17; groups count from 0.
  const std::vector<Case> cases = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"0011223344556677889900aabbccddeef",
       "invalid length: expected length 32 for simple format, found 33"},
      {"0011", "invalid length: expected length 32 for simple format, found 4"},
      {"g0112233445566778899aabbccddeeff", "`g` at 1"},
      {"00112233-4455-6677-8899-aabbccddeezz", "`z` at 35"},
      {"{00112233-4455-6677-8899-aabbccddeefx}", "`x` at 37"},
      {"urn:uuid:0011223x-4455-6677-8899-aabbccddeeff", "`x` at 17"},
      {"URN:UUID:00112233-4455-6677-8899-aabbccddeeff", "`U` at 1"},
      {"{00112233-4455-6677-8899-aabbccddeeff", "`{` at 1"},
      {"\xC3\xA9\xC3\xA9x", "`\xC3\xA9` at 1"},
      {"0\xC3\xA9x", "`\xC3\xA9` at 2"},
      {"00112233-4455", "invalid group count: expected 5, found 2"},
      {"0-0-0-0-0-0", "invalid group count: expected 5, found 6"},
      {"{00112233445566778899aabbccddeeff}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:00112233445566778899aabbccddeeff", "invalid group count: expected 5, found 1"},
      {"0011223-34455-6677-8899-aabbccddeeff",
       "invalid group length in group 0: expected 8, found 7"},
      {"00112233-4455-6677-8899-aabbccddeef",
       "invalid group length in group 4: expected 12, found 11"},
      {"{00112233-4455-667-78899-aabbccddeeff}",
       "invalid group length in group 2: expected 4, found 3"},
      {"urn:uuid:00112233-4455-6677--8899aabbccddeeff",
       "invalid group length in group 3: expected 4, found 0"},
  };
  for (const Case& c : cases) {
    auto r = t::parse_guid(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    // Cases that start with a backtick hold just the character and its position, and get the long
    // shared sentence put in front.
    const std::string fault = c.fault[0] == '`' ? chars + c.fault : c.fault;
    EXPECT_EQ(r.error().text(), "invalid data: Invalid GUID: " + fault) << c.input;
  }
}

// ---- the conversion ---------------------------------------------------------

const char* const kHash60 = "001002003004005006007008009010011012013014015016017018019020";

// The defaults form a document that parses, so a test changes just the members it is about. Values
// go into the text without escaping, so a quote or backslash in one would change the JSON itself.
struct Doc {
  std::string version = "21", app_id = "7", app_name = "App", build = "1.0", exe = "a.exe";
  std::vector<std::string> files;  // JSON text of each entry
  std::string extra_members;       // inserted first, with a trailing comma

  std::string text() const {
    std::string list;
    // A comma goes in front of each entry but the first, so an empty vector gives a valid "[]".
    for (const std::string& f : files) list += (list.empty() ? "" : ",") + f;
    return "{" + extra_members + R"("ManifestFileVersion":")" + version +
           R"(","bIsFileData":true,"AppID":")" + app_id + R"(","AppNameString":")" + app_name +
           R"(","BuildVersionString":")" + build + R"(","LaunchExeString":")" + exe +
           R"(","LaunchCommand":"-run","PrereqIds":["id1"],"PrereqName":"pn","PrereqPath":"pp",)"
           R"("PrereqArgs":"/q","FileManifestList":[)" +
           list + "]}";
  }
};

// Offset and Size are written as JSON strings, which is why texts such as "+2" or "x" can reach
// the number decoder.
std::string part(const std::string& guid, const std::string& offset, const std::string& size) {
  return R"({"Guid":")" + guid + R"(","Offset":")" + offset + R"(","Size":")" + size + R"("})";
}

std::string file_entry(const std::string& name, const std::vector<std::string>& parts,
                       const std::string& hash = kHash60, const std::string& flag = "") {
  std::string list;
  for (const std::string& p : parts) list += (list.empty() ? "" : ",") + p;
  // An empty flag leaves the executable member out altogether. Otherwise the flag is pasted in as
  // bare JSON, so "null" is a JSON null and not a text.
  return R"({"Filename":")" + name + R"(","FileHash":")" + hash + "\"" +
         (flag.empty() ? "" : R"(,"bIsUnixExecutable":)" + flag) + R"(,"FileChunkParts":[)" + list +
         "]}";
}

// The manifest views the text, so it is handed the text to keep.
vmp::Result<vmp::Manifest> parse(const std::string& text) {
  EXPECT_TRUE(t::is_json_manifest(vmp::support::as_bytes(text))) << text;
  // Callers often pass a temporary string, so the bytes are copied into a buffer that can outlive
  // the call.
  std::vector<uint8_t> input(text.begin(), text.end());
  vmp::Result<vmp::Manifest> m = t::parse_json_manifest(input);
  // Moving a vector hands over its heap buffer without relocating the bytes, so views taken during
  // parsing stay valid. A copy here would leave them pointing into the local vector, which is
  // freed on return.
  if (m.ok()) m->bytes.input = std::move(input);
  return m;
}

constexpr const char* kGuidA = "00112233-4455-6677-8899-aabbccddeeff";
constexpr const char* kGuidZero = "00000000-0000-0000-0000-000000000000";

TEST(JsonConversion, FillsEveryRecord) {
  Doc d;
  // The first file uses two chunks and the third uses the first chunk again in another spelling,
  // so chunk merging, order and lookup are all exercised. The file between them has no parts and a
  // null flag.
  d.files = {file_entry("bin/run",
                        {part("00112233445566778899AABBCCDDEEFF", "0", "100"),
                         part(kGuidZero, "4294967297", "50")},
                        kHash60, "true"),
             file_entry("empty", {}, std::string(60, '0'), "null"),
             file_entry("data", {part(kGuidA, "7", "1")}, kHash60, "false")};
  // The capture has to exist before parsing starts, as the format message is logged during the
  // call.
  vmp::testing::CapturedLog log;
  auto r = parse(d.text());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(log.contains("Detected JSON manifest format"));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0].level, vmp::log::Level::Info);
  EXPECT_EQ(log.lines()[0].target, vmp::log::targets::kRoot);

  const vmp::Manifest& m = *r;
  // SHA-1 of "21" "7" "App" "1.0" "a.exe" and the file count "3".
  EXPECT_EQ(m.header.sha1_hash.text(), "8ef61319691ef92df14941e51962dd3d4d6af8da");
  EXPECT_EQ(m.header.version, 21);
  // The document has no source for these binary header fields, so they stay zero or empty instead
  // of being made up.
  EXPECT_EQ(m.header.header_size, 0);
  EXPECT_EQ(m.header.data_size_uncompressed, 0);
  EXPECT_EQ(m.header.data_size_compressed, 0);
  EXPECT_EQ(m.header.stored_as, 0);
  EXPECT_EQ(m.header.guid, "");
  EXPECT_EQ(m.header.rolling_hash, 0);
  EXPECT_EQ(m.header.hash_type, 0u);

  ASSERT_TRUE(m.meta.has_value());
  EXPECT_EQ(m.meta->data_size, 0u);
  EXPECT_EQ(m.meta->data_version, 0);
  EXPECT_EQ(m.meta->feature_level, 0);
  EXPECT_TRUE(m.meta->is_file_data);
  EXPECT_EQ(m.meta->app_id, 7);
  EXPECT_EQ(m.meta->app_name, "App");
  EXPECT_EQ(m.meta->build_version, "1.0");
  EXPECT_EQ(m.meta->launch_exe, "a.exe");
  EXPECT_EQ(m.meta->launch_command, "-run");
  EXPECT_EQ(vmp::model::decoded(m.meta->prereq_ids), std::vector<std::string>{"id1"});
  EXPECT_EQ(m.meta->prereq_name, "pn");
  EXPECT_EQ(m.meta->prereq_path, "pp");
  EXPECT_EQ(m.meta->prereq_args, "/q");
  // The document has no build ID, and that is kept as an absent value, distinct from an empty
  // text.
  EXPECT_FALSE(m.meta->build_id.has_value());

  // Two distinct GUIDs, in order of first appearance; the upper-case simple
  // form and the hyphenated form are the same chunk.
  ASSERT_TRUE(m.chunk_list.has_value());
  const vmp::model::ChunkDataList& chunks = *m.chunk_list;
  EXPECT_EQ(chunks.data_size, 0u);
  EXPECT_EQ(chunks.data_version, 0);
  ASSERT_EQ(chunks.count, 2u);
  ASSERT_EQ(chunks.elements.size(), 2u);
  EXPECT_EQ(chunks.elements[0].guid.text(), kGuidA);
  // The document gives a chunk nothing but its GUID, so both hashes come from the conversion
  // itself. These fixed values pin them, and they differ between the two chunks.
  EXPECT_EQ(chunks.elements[0].hash_text(), "b4948a08b0f0c530");
  EXPECT_EQ(chunks.elements[0].sha_hash.text(), "803934906bd99eeeaae4eda27f1b4ab9582bcd3b");
  EXPECT_EQ(chunks.elements[1].guid.text(), kGuidZero);
  EXPECT_EQ(chunks.elements[1].hash_text(), "c104447f85eea341");
  EXPECT_EQ(chunks.elements[1].sha_hash.text(), "b602d594afd2b0b327e07a06f36ca6a7e42546d0");
  for (const vmp::model::ChunkInfo& c : chunks.elements) {
    EXPECT_EQ(c.group, 0);
    // The same window and file size for both chunks, although the parts use just 100, 50 and 1
    // bytes; the sizes are not worked out from the parts.
    EXPECT_EQ(c.window_size, 1048576u);
    EXPECT_EQ(c.file_size_text(), "1048576");
  }
  EXPECT_EQ(chunks.chunk_lookup.size(), 2u);
  // The lookup maps a GUID to its index in elements, so the order of first appearance has to agree
  // in both.
  EXPECT_EQ(chunks.chunk_lookup.find(chunks.elements[0].guid), std::optional<uint32_t>(0));
  EXPECT_EQ(chunks.chunk_lookup.find(chunks.elements[1].guid), std::optional<uint32_t>(1));

  ASSERT_TRUE(m.file_list.has_value());
  const vmp::model::FileManifestList& files = *m.file_list;
  EXPECT_EQ(files.data_size, 0u);
  EXPECT_EQ(files.data_version, 0);
  ASSERT_EQ(files.count, 3u);
  ASSERT_EQ(files.file_manifest_list.size(), 3u);
  const vmp::model::FileManifest& run = files.file_manifest_list[0];
  EXPECT_EQ(run.filename, "bin/run");
  EXPECT_EQ(run.symlink_target, "");
  EXPECT_EQ(run.sha_hash.text(), "0102030405060708090a0b0c0d0e0f1011121314");
  // The executable flag given as true sets the value 4. The null and false flags of the other two
  // files both give 0 below.
  EXPECT_EQ(run.file_meta_flags, 4);
  EXPECT_TRUE(run.install_tags.empty());
  EXPECT_EQ(run.mime_type, "");
  // A file has no size of its own in the document; it is the sum of its parts, 100 + 50.
  EXPECT_EQ(run.file_size, 150u);
  ASSERT_EQ(run.chunk_parts.size(), 2u);
  EXPECT_EQ(run.chunk_parts[0].parent_guid().text(), kGuidA);
  EXPECT_EQ(run.chunk_parts[0].offset(), 0u);
  EXPECT_EQ(run.chunk_parts[0].size(), 100u);
  EXPECT_EQ(run.chunk_parts[1].parent_guid().text(), kGuidZero);
  // The document says 4294967297, and the low 32 bits of 2^32 + 1 are 1.
  EXPECT_EQ(run.chunk_parts[1].offset(), 1u);
  for (const vmp::model::ChunkPart& p : run.chunk_parts) {
    EXPECT_EQ(p.data_size(), 0u);
    // A part points to its chunk by index through entry(), checked further down, while chunk()
    // stays empty on this route.
    EXPECT_FALSE(p.chunk().has_value());
  }
  const vmp::model::FileManifest& empty = files.file_manifest_list[1];
  EXPECT_EQ(empty.file_size, 0u);
  EXPECT_EQ(empty.file_meta_flags, 0);
  EXPECT_EQ(empty.sha_hash.text(), std::string(40, '0'));
  const vmp::model::FileManifest& data = files.file_manifest_list[2];
  EXPECT_EQ(data.file_meta_flags, 0);
  EXPECT_EQ(data.chunk_parts[0].parent_guid().text(), kGuidA);
  // Each part knows the entry with its GUID, which it carries no copy of.
  EXPECT_EQ(run.chunk_parts[0].entry(), std::optional<uint32_t>(0));
  EXPECT_EQ(run.chunk_parts[1].entry(), std::optional<uint32_t>(1));
  EXPECT_EQ(data.chunk_parts[0].entry(), std::optional<uint32_t>(0));
}

TEST(JsonConversion, ValuesReadTheSameInTheirUsualFormAndAnyOther) {
  Doc usual, other;
  // The first size is 2^32 + 1, so both documents must also agree on dropping the upper bits, not
  // just on small numbers.
  usual.files = {file_entry("a", {part("00112233445566778899aabbccddeeff", "1", "4294967297"),
                                  part("00112233445566778899AABBCCDDEEFF", "0", "2")})};
  // Escaped digits, a sign, leading zeros beyond 19 digits, the other GUID
  // forms: none of them is read by the usual form's shortcut.
  other.files = {file_entry(
      "a", {part(R"(00112233-4455-6677-8899-aabbccddeeff)", R"(1)", "+4294967297"),
            part("{00112233-4455-6677-8899-aabbccddeeff}", "00000000000000000000", "+2")})};
  auto a = parse(usual.text());
  auto b = parse(other.text());
  ASSERT_TRUE(a.ok()) << a.error().text();
  ASSERT_TRUE(b.ok()) << b.error().text();
  const auto& pa = a->file_list->file_manifest_list[0].chunk_parts;
  const auto& pb = b->file_list->file_manifest_list[0].chunk_parts;
  ASSERT_EQ(pa.size(), 2u);
  ASSERT_EQ(pb.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(pa[i].parent_guid().text(), pb[i].parent_guid().text()) << i;
    EXPECT_EQ(pa[i].offset(), pb[i].offset()) << i;
    EXPECT_EQ(pa[i].size(), pb[i].size()) << i;
    // Two parts with different spellings of one GUID must share entry 0 instead of making a second
    // chunk.
    EXPECT_EQ(pa[i].entry(), std::optional<uint32_t>(0)) << i;
  }
  // Pins one real value, 4294967297 cut to 1, since comparing the documents with each other would
  // pass if both were wrong in the same way.
  EXPECT_EQ(pa[0].size(), 1u);
  EXPECT_EQ(a->file_list->file_manifest_list[0].file_size,
            b->file_list->file_manifest_list[0].file_size);
  EXPECT_EQ(a->chunk_list->elements.size(), 1u);
  EXPECT_EQ(b->chunk_list->elements.size(), 1u);
}

// parse_guid serves as the reference: for each changed GUID the whole route must accept or refuse
// as it does, with the same bytes or the same error text.
TEST(JsonConversion, EveryCharacterInAPlainGuidIsJudgedAsTheDecoderJudgesIt) {
  const std::string base = "0123456789abcdefABCDEF0123456789";
  // Covers printable ASCII, 0x20 to 0x7E. With two characters skipped and four positions, that
  // makes 93 * 4 = 372 documents.
  for (int c = 0x20; c < 0x7F; ++c) {
    // A quote would end the JSON string and a backslash would start an escape, so the route and
    // the reference would no longer see the same text.
    if (c == '"' || c == '\\') continue;
    // The first and last character of each 16-character half, where a check working on blocks
    // would be most likely to slip.
    for (const size_t at : {size_t{0}, size_t{15}, size_t{16}, size_t{31}}) {
      std::string guid = base;
      guid[at] = static_cast<char>(c);
      Doc d;
      d.files = {file_entry("a", {part(guid, "0", "1")})};
      auto r = parse(d.text());
      auto expected = t::parse_guid(guid);
      ASSERT_EQ(r.ok(), expected.ok()) << guid;
      if (r.ok()) {
        EXPECT_EQ(r->file_list->file_manifest_list[0].chunk_parts[0].parent_guid().bytes, *expected)
            << guid;
      } else {
        EXPECT_EQ(r.error().text(), expected.error().text()) << guid;
      }
    }
  }
}

TEST(JsonConversion, EmptyFileList) {
  Doc d;
  auto r = parse(d.text());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->header.sha1_hash.text(), "1385bc77348642c20633cad7cdd12786a02bb1b9");  // ends in "0"
  // With no files, both lists are still present and just empty, so readers need not treat them as
  // absent.
  EXPECT_EQ(r->chunk_list->count, 0u);
  EXPECT_TRUE(r->chunk_list->elements.empty());
  EXPECT_TRUE(r->chunk_list->chunk_lookup.empty());
  EXPECT_EQ(r->file_list->count, 0u);
  EXPECT_TRUE(r->file_list->file_manifest_list.empty());
}

TEST(JsonConversion, DigestCoversTheIdentityTextsAndTheFileCountOnly) {
  Doc base;
  base.files = {file_entry("a", {part(kGuidA, "0", "1")})};
  // The parsed result is a temporary that is gone after this statement, so the digest is copied
  // into a string.
  const std::string digest = parse(base.text())->header.sha1_hash.text();

  Doc reordered = base;
  // Members the reader does not know must not reach the digest. "AppNameString2" begins like a
  // known name and must not be taken for it.
  reordered.extra_members = R"("Unknown":{"n":[1,2]},"AppNameString2":"x",)";
  std::string moved = reordered.text();
  // Move "LaunchExeString" to the front as well.
  const std::string exe = R"("LaunchExeString":"a.exe",)";
  // The searched text includes the trailing comma, so cutting it out and putting it back right
  // after the opening brace leaves valid JSON both times.
  moved.erase(moved.find(exe), exe.size());
  moved.insert(1, exe);
  EXPECT_EQ(parse(moved)->header.sha1_hash.text(), digest);

  Doc other_files = base;
  // Name, GUID, offset, size and hash all change while the count stays at one, so the digest must
  // not move.
  other_files.files = {file_entry("b", {part(kGuidZero, "9", "9")}, std::string(60, '0'))};
  EXPECT_EQ(parse(other_files.text())->header.sha1_hash.text(), digest);

  Doc renamed = base;
  renamed.app_name = "App2";
  EXPECT_NE(parse(renamed.text())->header.sha1_hash.text(), digest);
  Doc more = base;
  more.files.push_back(file_entry("b", {}));
  EXPECT_NE(parse(more.text())->header.sha1_hash.text(), digest);
  // The texts as read, not the numbers decoded from them.
  Doc plus = base;
  // "+7" decodes to the same app ID as "7", so a digest made from the number would come out equal.
  plus.app_id = "+7";
  EXPECT_NE(parse(plus.text())->header.sha1_hash.text(), digest);
}

// Each document with two or more faults shows which one is reported first. Together they fix the
// order: version, app ID, the GUIDs of all files, then file by file the numbers of each part
// followed by the file's hash.
TEST(JsonConversion, FailuresComeInDocumentOrderGuidsFirst) {
  const std::string bad_hash = std::string(59, '0');
  struct Case {
    const char* name;
    Doc doc;
    const char* error;
  };
  std::vector<Case> cases;
  {
    Doc d;
    d.version = "v";
    d.app_id = "x";
    cases.push_back({"version before app id", d,
                     "invalid data: Invalid version format: invalid digit found in string"});
  }
  {
    Doc d;
    d.app_id = "x";
    d.files = {file_entry("a", {part("bad", "0", "1")})};
    cases.push_back({"app id before guids", d,
                     "invalid data: Invalid app ID format: invalid digit found in string"});
  }
  {
    Doc d;
    // The first file has a bad offset and a bad hash, yet the empty GUID in the second file wins,
    // so GUIDs are decoded in a pass of their own ahead of the rest.
    d.files = {file_entry("a", {part(kGuidA, "x", "1")}, bad_hash),
               file_entry("b", {part(kGuidA, "0", "1"), part("", "0", "1")})};
    cases.push_back({"a guid of the last file before the first file's offset and hash", d,
                     "invalid data: Invalid GUID: invalid length: expected length 32 for simple "
                     "format, found 0"});
  }
  {
    Doc d;
    // The numbers and hash of one file are finished before the next file is begun, so this is not
    // one pass over numbers and another over hashes.
    d.files = {file_entry("a", {part(kGuidA, "0", "1")}, bad_hash),
               file_entry("b", {part(kGuidA, "x", "1")})};
    cases.push_back({"file by file: the first file's hash before the second's offset", d,
                     "invalid data: Invalid file hash length: 59"});
  }
  {
    Doc d;
    // Three faults: the size "s", the next part's offset "o" and the short hash. The size comes
    // first, and the hash waits until the file's parts are done.
    d.files = {file_entry("a", {part(kGuidA, "0", "s"), part(kGuidA, "o", "1")}, bad_hash)};
    cases.push_back({"part by part, size of one part before offset of the next", d,
                     "invalid data: Invalid number string 's': invalid digit found in string"});
  }
  {
    Doc d;
    d.files = {file_entry("a", {part(kGuidA, "o", "s")})};
    cases.push_back({"offset before size", d,
                     "invalid data: Invalid number string 'o': invalid digit found in string"});
  }
  {
    Doc d;
    // Written by hand because part() has a fixed key order. The result must follow the order of
    // decoding, not the order of the keys in the text.
    d.files = {
        file_entry("a", {std::string(R"({"Size":"s","Offset":"o","Guid":")") + kGuidA + R"("})"})};
    cases.push_back({"offset before size whatever order the part's keys come in", d,
                     "invalid data: Invalid number string 'o': invalid digit found in string"});
  }
  {
    Doc d;
    // The first file is valid but mixes plain texts with "+3" and a hyphenated GUID. Values read
    // in different ways must not disturb the order, so the second file's bad size is still found
    // before its bad hash.
    d.files = {file_entry("a", {part("00112233445566778899aabbccddeeff", "1", "2"),
                                part(kGuidA, "+3", "4")}),
               file_entry("b", {part("00112233445566778899AABBCCDDEEFF", "5", "x")}, bad_hash)};
    cases.push_back({"texts in their usual form and others, in document order", d,
                     "invalid data: Invalid number string 'x': invalid digit found in string"});
  }
  for (const Case& c : cases) {
    auto r = parse(c.doc.text());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST(JsonConversion, ReaderFailuresPassThroughTheRoute) {
  // The version is a bare number where a string is required. The reader stops at it, so the null
  // file list behind it is not reported. The column counts from 1: the 24 characters before the
  // digit put it at 25.
  const std::string text = R"({"ManifestFileVersion": 1, "FileManifestList": null})";
  auto r = parse(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().text(),
      "invalid data: JSON parsing error: invalid type: integer `1`, expected a string at line "
      "1 column 25");
}

// Runs the sign change through a whole document: the value must reach the metadata as -1 and must
// not make the document fail.
TEST(JsonConversion, AppIdAboveTwoToTheThirtyOneIsNegative) {
  Doc d;
  d.app_id = "4294967295";
  auto r = parse(d.text());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->meta->app_id, -1);
}

}  // namespace
