// Recognition of JSON manifests and the strict document reader: which inputs
// take the JSON route, and every failure text with the place it points at.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "support/endian.hpp"
#include "support/text.hpp"
#include "types/json_manifest.hpp"

namespace vmp = vorlen_manifests_parser;
using vmp::types::is_json_manifest;
using vmp::types::read_manifest_document;

namespace {

// Wraps the route decision for std::string inputs. The byte view refers to the caller's string,
// which is enough because nothing but a bool leaves the function.
bool recognised(const std::string& text) {
  return is_json_manifest(vmp::support::as_bytes(text));
}

// Every top-level member but FileManifestList, all valid.
const std::string kMembers =
    R"("ManifestFileVersion":"21","bIsFileData":false,"AppID":"7","AppNameString":"App",)"
    R"("BuildVersionString":"1.0","LaunchExeString":"a.exe","LaunchCommand":"-x",)"
    R"("PrereqIds":["p1","p2"],"PrereqName":"pn","PrereqPath":"pp","PrereqArgs":"pa")";

// Pastes the list text in unchecked, so a caller can pass a malformed list or one that holds the
// '@' marker of the failure tables. The result starts with "{", which lets a test insert a further
// member at index 1.
std::string with_files(const std::string& files) {
  return "{" + kMembers + R"(,"FileManifestList":)" + files + "}";
}

// The brackets balance, so such a value can be refused for its depth but not for its syntax. With
// n = 0 the result is empty, which is no JSON value at all.
std::string nested_arrays(size_t n) {
  return std::string(n, '[') + std::string(n, ']');
}

// A document whose deepest value is `levels` deep, the top-level object being 1.
std::string with_depth(size_t levels) {
  // The object takes one level, so the arrays supply the rest: levels = 127 gives 126 nested
  // arrays. Levels must be 2 or more, since 1 would leave "x" without a value and 0 would wrap
  // around in the unsigned subtraction.
  return R"({"ManifestFileVersion":"1","FileManifestList":[],"x":)" + nested_arrays(levels - 1) +
         "}";
}

// Taking the JSON route needs both key names at the top level, in exact case and after escapes are
// decoded, plus a text that is well-formed to its end. The types of the values play no part, nor
// do duplicate keys; those are left to the reader, which reports them with a position.
TEST(JsonRecognition, DecidesTheRoute) {
  // The smallest text that takes the route. Many cases below change one thing in it, so a refusal
  // comes from that change alone.
  const std::string minimal = R"({"ManifestFileVersion":"1","FileManifestList":[]})";
  struct Case {
    const char* name;
    std::string text;
    // True when the input must take the JSON route; false covers both malformed JSON and
    // well-formed JSON that is no manifest.
    bool json;
  };
  // Several cases come in pairs that mark a border: whitespace is fine after the document but not
  // before it, 1e400 is refused while 1e-400 reads as zero, and 127 levels pass while 128 do not.
  // When the depth limit or a number rule changes, both sides of the pair have to be looked at
  // again.
  const std::vector<Case> cases = {
      {"minimal", minimal, true},
      {"full document", with_files("[]"), true},
      {"values of any type", R"({"ManifestFileVersion":1,"FileManifestList":null})", true},
      {"keys written with escapes", R"({"\u004danifestFileVersion":"1","FileManifest\u004cist":0})",
       true},
      {"trailing whitespace", minimal + " \t\r\n", true},
      {"duplicate keys are not looked at",
       R"({"ManifestFileVersion":1,"ManifestFileVersion":2,"FileManifestList":0})", true},
      {"leading space", " " + minimal, false},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal, false},
      {"empty input", "", false},
      {"empty object", "{}", false},
      {"only one key", R"({"ManifestFileVersion":"1"})", false},
      {"key in lower case", R"({"manifestfileversion":"1","FileManifestList":[]})", false},
      {"keys only inside a nested object",
       R"({"a":{"ManifestFileVersion":1,"FileManifestList":2}})", false},
      {"trailing comma in object", R"({"ManifestFileVersion":"1","FileManifestList":[],})", false},
      {"trailing comma in array", R"({"ManifestFileVersion":"1","FileManifestList":[1,]})", false},
      {"second value", minimal + "{}", false},
      {"trailing garbage", minimal + "x", false},
      {"unterminated", R"({"ManifestFileVersion":"1","FileManifestList":[])", false},
      {"top level array", R"([{"ManifestFileVersion":"1","FileManifestList":[]}])", false},
      {"lone leading surrogate", R"({"ManifestFileVersion":"\ud800","FileManifestList":[]})",
       false},
      {"lone trailing surrogate", R"({"ManifestFileVersion":"\udc00x","FileManifestList":[]})",
       false},
      {"leading surrogate then a non-surrogate",
       R"({"ManifestFileVersion":"\ud800\u0041","FileManifestList":[]})", false},
      {"surrogate pair", R"({"ManifestFileVersion":"\ud83d\ude00","FileManifestList":[]})", true},
      {"ill-formed UTF-8", "{\"ManifestFileVersion\":\"\xC3\",\"FileManifestList\":[]}", false},
      {"raw control character in a string",
       "{\"ManifestFileVersion\":\"a\tb\",\"FileManifestList\":[]}", false},
      {"invalid escape", R"({"ManifestFileVersion":"\x","FileManifestList":[]})", false},
      {"leading zero", R"({"ManifestFileVersion":01,"FileManifestList":[]})", false},
      {"bare minus", R"({"ManifestFileVersion":-,"FileManifestList":[]})", false},
      {"number overflowing a double", R"({"ManifestFileVersion":1e400,"FileManifestList":[]})",
       false},
      {"negative overflow", R"({"ManifestFileVersion":-1.5e309,"FileManifestList":[]})", false},
      {"largest double", R"({"ManifestFileVersion":1.7976931348623157e308,"FileManifestList":[]})",
       true},
      {"underflow reads as zero", R"({"ManifestFileVersion":1e-400,"FileManifestList":[]})", true},
      {"long integer",
       R"({"ManifestFileVersion":123456789012345678901234567890,"FileManifestList":[]})", true},
      {"misspelt literal", R"({"ManifestFileVersion":nul,"FileManifestList":[]})", false},
      {"127 levels", with_depth(127), true},
      {"128 levels", with_depth(128), false},
  };
  for (const Case& c : cases) EXPECT_EQ(recognised(c.text), c.json) << c.name;
}

// A scanner that recursed through the whole input would need a stack frame for each of 100000
// levels and could exhaust the stack, so depth has to be limited while scanning. The first text is
// balanced and has both keys, which leaves depth as the one reason to refuse it.
TEST(JsonRecognition, VeryDeepNestingIsRefusedWithoutRecursing) {
  const std::string text =
      R"({"ManifestFileVersion":"1","FileManifestList":)" + nested_arrays(100000) + "}";
  // A steady clock cannot jump when the system time is set, so the bound of one second measures
  // the scan itself. The bound is loose on purpose: it catches a hang or a blow-up, not a small
  // slowdown.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(recognised(text));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The reader, called without the test, stops at the same limit.
  auto r = read_manifest_document(std::string(100000, '['));
  ASSERT_FALSE(r.ok());
  // The input is nothing but opening brackets, so the column equals the depth reached: 127 arrays
  // are entered and the 128th bracket is the one refused. It also shows that the limit is met long
  // before the end of the text, which would give an EOF message instead.
  EXPECT_EQ(r.error().detail(),
            "JSON parsing error: recursion limit exceeded at line 1 column 128");
}

// Checks position_of by itself with numbers written out by hand. The failure tables further down
// compute their expected positions with the same function, so an error in it would not show up
// there.
TEST(JsonPositions, LinesFromOneColumnsInBytesFromOne) {
  struct Case {
    // A count of bytes already read, not an index: the position names the last byte consumed. Zero
    // therefore gives column 0, before the first byte.
    size_t consumed;
    size_t line, column;
  };
  const std::string text = "ab\ncd\n\nxé";
  const std::vector<Case> cases = {
      {0, 1, 0}, {1, 1, 1}, {2, 1, 2}, {3, 1, 3},              // the line feed ends its own line
      {4, 2, 1}, {6, 2, 3}, {7, 3, 1}, {8, 4, 1}, {10, 4, 3},  // é is two bytes
  };
  for (const Case& c : cases) {
    const vmp::json::Position p = vmp::json::position_of(text, c.consumed);
    EXPECT_EQ(p.line, c.line) << c.consumed;
    EXPECT_EQ(p.column, c.column) << c.consumed;
  }
}

// Reader failures. In each text, '@' stands right after the byte the position
// must name; it is removed before reading.
struct Failure {
  const char* name;
  // The JSON text with its marker. The first '@' is taken as the marker, so the text before it
  // must not contain another one.
  std::string marked;
  // The message without the "JSON parsing error: " prefix and without the position, both of which
  // expected_text adds.
  std::string message;
};

// Returns the full error detail wanted for a case and hands back the text to parse, without its
// marker, through the second parameter.
std::string expected_text(const Failure& f, std::string& text) {
  const size_t at = f.marked.find('@');
  // The fatal ASSERT macros need a function returning void, so this one can only record the
  // failure. A case without a marker then reaches erase with npos, which throws std::out_of_range.
  EXPECT_NE(at, std::string::npos) << f.name;
  text = f.marked;
  text.erase(at, 1);
  const vmp::json::Position p = vmp::json::position_of(text, at);
  return "JSON parsing error: " + f.message + " at line " + std::to_string(p.line) + " column " +
         std::to_string(p.column);
}

// Runs a table of texts that the reader must refuse, comparing the whole detail string, so
// message, line and column all count.
void expect_failures(const std::vector<Failure>& cases) {
  for (const Failure& f : cases) {
    std::string text;
    const std::string want = expected_text(f, text);
    auto r = read_manifest_document(text);
    // A text that unexpectedly parses has no error to look at, so the helper returns here and the
    // remaining cases of that table do not run.
    ASSERT_FALSE(r.ok()) << f.name;
    EXPECT_EQ(r.error().kind(), vmp::ParseError::Kind::InvalidData) << f.name;
    EXPECT_EQ(r.error().detail(), want) << f.name;
  }
}

// Builds one file entry in object form, without the brackets of the list around it. The extra text
// goes in before FileChunkParts and must bring its own leading comma, as in
// ,"bIsUnixExecutable":null.
std::string file(const std::string& parts, const std::string& extra = "") {
  return R"({"Filename":"f","FileHash":"h")" + extra + R"(,"FileChunkParts":)" + parts + "}";
}

// A missing field can be known only once the object ends, hence the position at its closing brace.
// The field named is the first absent one in the reader's own order, whatever order the text uses.
// The file without parts also lacks bIsUnixExecutable, yet the error names FileChunkParts: the
// flag is optional and may be left out.
TEST(JsonReader, MissingFieldsAtTheClosingBraceInTableOrder) {
  expect_failures({
      {"first missing of the table", R"({"ManifestFileVersion":"1","FileManifestList":[]}@)",
       "missing field `bIsFileData`"},
      {"lower-case key is unknown",
       "{" + std::string(R"("ManifestFileVersion":"1","bIsFileData":true,"appid":"1")") + "}@",
       "missing field `AppID`"},
      {"last of the table", "{" + kMembers + "}@", "missing field `FileManifestList`"},
      {"empty object", "{}@", "missing field `ManifestFileVersion`"},
      {"file without hash", with_files(R"([{"Filename":"f","FileChunkParts":[]}@])"),
       "missing field `FileHash`"},
      {"file without parts", with_files(R"([{"FileHash":"h","Filename":"f"}@])"),
       "missing field `FileChunkParts`"},
      {"part without offset", with_files("[" + file(R"([{"Size":"1","Guid":"g"}@])") + "]"),
       "missing field `Offset`"},
  });
}

TEST(JsonReader, DuplicateFieldAtTheSecondKeysClosingQuote) {
  expect_failures({
      {"top level", R"({"AppID":"1","ManifestFileVersion":"2","AppID"@:"3"})",
       "duplicate field `AppID`"},
      {"second occurrence written with an escape", R"({"AppID":"1","App\u0049D"@:"3"})",
       "duplicate field `AppID`"},
      {"raised before a malformed value", R"({"AppID":"1","AppID"@:})", "duplicate field `AppID`"},
      {"optional flag counts once it occurred, even as null",
       with_files("[" + file("[]", R"(,"bIsUnixExecutable":null,"bIsUnixExecutable"@:true)") + "]"),
       "duplicate field `bIsUnixExecutable`"},
      {"part", with_files("[" + file(R"([{"Guid":"g","Offset":"1","Guid"@:"g"}])") + "]"),
       "duplicate field `Guid`"},
  });
}

// The error comes after the whole wrong value has been read, so a sequence or map is named at its
// closing bracket, not its opening one. Integers are shown as such up to 18446744073709551615, the
// largest unsigned 64-bit value; one more turns into floating point. Floating-point values are
// printed from the parsed number, not copied, so -2.50e1 appears as -25. Strings are escaped
// afresh as well: \/ comes back as a plain slash.
TEST(JsonReader, InvalidTypeNamesWhatWasFoundAtItsLastByte) {
  expect_failures({
      {"integer", R"({"ManifestFileVersion":1@,"FileManifestList":null})",
       "invalid type: integer `1`, expected a string"},
      {"negative integer", R"({"AppID":-5@})", "invalid type: integer `-5`, expected a string"},
      {"largest integer", R"({"AppID":18446744073709551615@})",
       "invalid type: integer `18446744073709551615`, expected a string"},
      {"integer beyond 64 bits reads as floating point", R"({"AppID":18446744073709551616@})",
       "invalid type: floating point `18446744073709551616`, expected a string"},
      {"floating point", R"({"AppID":1.5@})",
       "invalid type: floating point `1.5`, expected a string"},
      {"floating point in shortest form", R"({"AppID":-2.50e1@})",
       "invalid type: floating point `-25`, expected a string"},
      {"floating point underflow", R"({"AppID":1e-400@})",
       "invalid type: floating point `0`, expected a string"},
      {"null", R"({"AppID":null@})", "invalid type: null, expected a string"},
      {"boolean", R"({"AppNameString":true@})", "invalid type: boolean `true`, expected a string"},
      {"sequence, at its closing bracket", R"({"AppID":[1,[2,{"a":3}]]@})",
       "invalid type: sequence, expected a string"},
      {"map, at its closing brace", R"({"AppID":{"x":[]}@})",
       "invalid type: map, expected a string"},
      {"string for a boolean", R"({"bIsFileData":"true"@})",
       "invalid type: string \"true\", expected a boolean"},
      {"string shown with its escapes", R"({"bIsFileData":"q\"b\\s\n\u0001\/é"@})",
       R"(invalid type: string "q\"b\\s\n\u0001/é", expected a boolean)"},
      {"null for the file data flag", R"({"bIsFileData":null@})",
       "invalid type: null, expected a boolean"},
      {"prerequisite ids", R"({"PrereqIds":"p"@})",
       "invalid type: string \"p\", expected a sequence"},
      {"prerequisite id", R"({"PrereqIds":["a",false@]})",
       "invalid type: boolean `false`, expected a string"},
      {"file list", R"({"FileManifestList":{}@})", "invalid type: map, expected a sequence"},
      {"file entry", with_files("[5@]"),
       "invalid type: integer `5`, expected struct JsonFileManifest"},
      {"executable flag", with_files("[" + file("[]", R"(,"bIsUnixExecutable":"true"@)") + "]"),
       "invalid type: string \"true\", expected a boolean"},
      {"part list", with_files("[" + file("null@") + "]"),
       "invalid type: null, expected a sequence"},
      {"part entry", with_files("[" + file(R"(["g"@])") + "]"),
       "invalid type: string \"g\", expected struct JsonFileChunkPart"},
      {"offset", with_files("[" + file(R"([{"Guid":"g","Offset":5@,"Size":"1"}])") + "]"),
       "invalid type: integer `5`, expected a string"},
      {"array-form element", with_files(R"([["f",7@,null,[]]])"),
       "invalid type: integer `7`, expected a string"},
      {"top level", "[1]@", "invalid type: sequence, expected struct JsonManifest"},
  });
}

// In array form the fields go by place: name, hash, flag, parts. An array that stops after the
// hash reports length 3, not 2, because the optional flag counts as passed when it is absent; the
// same number therefore appears with and without an explicit null. Parts have no optional field,
// so two elements report 2. A surplus element is refused at the comma before it, without being
// read.
TEST(JsonReader, ArrayFormLengths) {
  expect_failures({
      {"file cut after the hash", with_files(R"([["f","h"]@])"),
       "invalid length 3, expected struct JsonFileManifest with 4 elements"},
      {"file cut after the flag", with_files(R"([["f","h",null]@])"),
       "invalid length 3, expected struct JsonFileManifest with 4 elements"},
      {"file cut after the name", with_files(R"([["f"]@])"),
       "invalid length 1, expected struct JsonFileManifest with 4 elements"},
      {"empty file array", with_files("[[ ]@]"),
       "invalid length 0, expected struct JsonFileManifest with 4 elements"},
      {"file with a fifth element", with_files(R"([["f","h",null,[] ,@"x"]])"),
       "trailing characters"},
      {"part of two", with_files("[" + file(R"([["g","1"]@])") + "]"),
       "invalid length 2, expected struct JsonFileChunkPart with 3 elements"},
      {"part of four", with_files("[" + file(R"([["g","1","2",@"3"]])") + "]"),
       "trailing characters"},
  });
}

TEST(JsonReader, SyntaxFaultsWhenCalledWithoutTheTest) {
  expect_failures({
      {"trailing characters after the document", with_files("[]") + "\n x@", "trailing characters"},
      {"trailing comma", R"({"AppID":"1",}@)", "trailing comma"},
      {"end of text in an object", R"({"AppID":"1"@)", "EOF while parsing an object"},
      {"end of text in a string", R"({"AppID":"1@)", "EOF while parsing a string"},
      {"empty text", "@", "EOF while parsing a value"},
      {"missing colon", R"({"AppID" 1@})", "expected `:`"},
      {"key not a string", R"({1@:2})", "key must be a string"},
      {"unknown member too deep", R"({"x":)" + std::string(127, '[') + "@",
       "recursion limit exceeded"},
      {"number out of range in an unknown member", R"({"x":1e999@})", "number out of range"},
  });
}

TEST(JsonReader, LineAndColumnAcrossLines) {
  auto r = read_manifest_document("{\n  \"ManifestFileVersion\": \"1\",\n  \"AppID\": 12\n}");
  ASSERT_FALSE(r.ok());
  // The text() form puts "invalid data: " before the message; detail() leaves it out.
  EXPECT_EQ(r.error().text(),
            "invalid data: JSON parsing error: invalid type: integer `12`, expected a string at "
            "line 3 column 13");
  auto missing = read_manifest_document("{\r\n\"ManifestFileVersion\": \"1\"\r\n}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail(),
            "JSON parsing error: missing field `bIsFileData` at line 3 column 1");
}

TEST(JsonReader, ReadsEveryFieldInObjectOrArrayForm) {
  // Both forms may be mixed, even among the parts of one file. The third entry lists its keys in a
  // different order, and the unknown members sit inside a file and after the list. The text stays
  // in a named variable because the manifest hands out string views, which own no characters.
  const std::string text = "{" + kMembers + R"(,"FileManifestList":[
    {"Filename":"dir/a\u00e9.bin","FileHash":"h1","bIsUnixExecutable":true,
     "FileChunkParts":[{"Guid":"g1","Offset":"0","Size":"10"},["g2","5","6"]]},
    ["b","h2",null,[]],
    {"FileChunkParts":[],"FileHash":"h3","Filename":"c","bIsUnixExecutable":false},
    {"Filename":"d","FileHash":"h4","FileChunkParts":[],"Unknown":{"deep":[[[{"x":null}]]]}}
  ],"Extra":[1,2.5,"s",true]})";
  ASSERT_TRUE(recognised(text));
  auto r = read_manifest_document(text);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const vmp::types::JsonManifest& m = *r;
  EXPECT_EQ(m.manifest_file_version, "21");
  EXPECT_FALSE(m.is_file_data);
  EXPECT_EQ(m.app_id, "7");
  EXPECT_EQ(m.app_name, "App");
  EXPECT_EQ(m.build_version, "1.0");
  EXPECT_EQ(m.launch_exe, "a.exe");
  EXPECT_EQ(m.launch_command, "-x");
  EXPECT_EQ(m.prereq_ids, (std::vector<std::string_view>{"p1", "p2"}));
  EXPECT_EQ(m.prereq_name, "pn");
  EXPECT_EQ(m.prereq_path, "pp");
  EXPECT_EQ(m.prereq_args, "pa");
  ASSERT_EQ(m.files.size(), 4u);
  EXPECT_EQ(m.files[0].filename, "dir/a\xC3\xA9.bin");
  EXPECT_EQ(m.files[0].is_unix_executable, std::optional<bool>(true));
  // Numbers in their usual form are decoded as they are read; the GUIDs
  // here are not 32 hex digits, so their texts are kept for the decoder.
  ASSERT_EQ(m.files[0].first_part, 0u);
  // A file does not hold its parts itself: it names a run in one table shared by the whole
  // manifest. This file takes records 0 and 1, and the others add none, so the total is 2 as well.
  ASSERT_EQ(m.files[0].part_count, 2u);
  ASSERT_EQ(m.part_count(), 2u);
  // Reads a little-endian 32-bit field from the packed part table: records are kPartBytes long,
  // and the second argument is the offset of the field within its record.
  const auto u32_at = [&](size_t part, size_t at) {
    return vmp::support::load_u32_le(m.part_bytes.data() + part * vmp::types::kPartBytes + at);
  };
  EXPECT_EQ(u32_at(0, vmp::types::kPartOffsetAt), 0u);
  EXPECT_EQ(u32_at(0, vmp::types::kPartSizeAt), 10u);
  EXPECT_EQ(u32_at(1, vmp::types::kPartOffsetAt), 5u);
  EXPECT_EQ(u32_at(1, vmp::types::kPartSizeAt), 6u);
  // One entry for each GUID text that could not be decoded, in part order. The offsets and sizes
  // do not appear here, since they were stored in the table.
  ASSERT_EQ(m.unusual.size(), 2u);
  EXPECT_EQ(m.unusual[0].part, 0u);
  EXPECT_EQ(m.unusual[0].field, vmp::types::JsonFileChunkPart::kGuid);
  EXPECT_EQ(m.unusual[0].text, "g1");
  EXPECT_EQ(m.unusual[1].part, 1u);
  EXPECT_EQ(m.unusual[1].field, vmp::types::JsonFileChunkPart::kGuid);
  EXPECT_EQ(m.unusual[1].text, "g2");
  EXPECT_EQ(m.files[1].filename, "b");
  EXPECT_EQ(m.files[1].file_hash, "h2");
  // An explicit null and an absent flag both give nullopt, which stays distinct from a stated
  // false.
  EXPECT_EQ(m.files[1].is_unix_executable, std::nullopt);
  EXPECT_EQ(m.files[1].part_count, 0u);
  EXPECT_EQ(m.files[2].is_unix_executable, std::optional<bool>(false));
  EXPECT_EQ(m.files[2].file_hash, "h3");
  EXPECT_EQ(m.files[3].is_unix_executable, std::nullopt);
}

TEST(JsonReader, StringsKeepEscapesDecodedAndNothingTrimmed) {
  const std::string text = with_files("[]");
  std::string t = text;
  // Replaces the quoted value, 5 bytes with its quotes. Searching with the closing quote keeps the
  // find from stopping at the keys "AppID" or "AppNameString", which begin alike.
  t.replace(t.find("\"App\""), 5, R"(" \"A\\B\/\b\f\n\r\t\u0041\ud83d\ude00 ")");
  auto r = read_manifest_document(t);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->app_name, " \"A\\B/\b\f\n\r\tA\xF0\x9F\x98\x80 ");
}

TEST(JsonReader, UnknownMembersAtTheDepthLimitAreSkipped) {
  // Index 1 is right behind the opening brace, so the unknown member comes first and the known
  // ones must still be read after it. The object plus 126 arrays makes 127 levels, the deepest
  // allowed; the next text has one more. The document is a temporary here, so the test looks at
  // the outcome and not at any strings of the manifest.
  auto r = read_manifest_document(with_files("[]").insert(1, R"("x":)" + nested_arrays(126) + ","));
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto deeper =
      read_manifest_document(with_files("[]").insert(1, R"("x":)" + nested_arrays(127) + ","));
  ASSERT_FALSE(deeper.ok());
  EXPECT_NE(deeper.error().detail().find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
