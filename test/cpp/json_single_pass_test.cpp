// The one-read JSON route against recognition followed by parsing: over many
// mutated documents both must send the same inputs to the binary route, give
// the same failure texts, the same manifests and the same log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib.hpp"
#include "manifest_text.hpp"
#include "support/text.hpp"
#include "test_log.hpp"
#include "types/json_manifest.hpp"

namespace vmp = vorlen_manifests_parser;
namespace t = vmp::types;

namespace {

// Reads through: escaped keys, both record forms, unknown members holding
// every kind of value, a null flag, non-ASCII text.
constexpr std::string_view kReadable =
    R"({"ManifestFileVersion":"000000000017",)"
    R"("bIsFileData":false,"AppID":"7","Extra":[1,-2.5e3,)"
    R"({"a":[true,false,null]},"x"],"AppNameString":"N\u00e9",)"
    R"("BuildVersionString":"b","LaunchExeString":"e",)"
    R"("LaunchCommand":"","PrereqIds":["p","q"],)"
    R"("PrereqName":"","PrereqPath":"","PrereqArgs":"",)"
    R"("\u0046ileManifestList":[{"Filename":"a/b",)"
    R"("FileHash":"000001002003004005006007008009010011012013014015016017018019",)"
    R"("bIsUnixExecutable":null,"FileChunkParts":[)"
    R"({"Guid":"0123456789ABCDEF0123456789abcdef","Offset":"1","Size":"2"},)"
    R"(["{01234567-89ab-cdef-0123-456789abcdef}","3","4"]]},)"
    R"(["c","255254253252251250249248247246245244243242241240239238237236",)"
    R"(true,[]]]})";

std::string read_seed(const std::string& name) {
  std::ifstream in(std::string(VMP_VECTORS_DIR) + "/../../fuzz/seeds/fuzz_json/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> documents() {
  std::vector<std::string> out{std::string(kReadable)};
  for (const char* name : {"full", "minimal", "fault-0", "fault-1", "fault-2"}) {
    std::string seed = read_seed(name);
    if (!seed.empty()) out.push_back(std::move(seed));
  }
  return out;
}

// Every truncation, and at every byte a deletion and the replacement and
// insertion of bytes that change the structure, the UTF-8 or the nesting.
std::vector<std::string> mutations(const std::string& doc) {
  static const std::string kBytes = std::string("\"\\{}[],: 0-ex\n", 14) + '\0' + "\x80\xC3\xFF";
  std::vector<std::string> out{doc, doc + " ", doc + "x", " " + doc, doc + "\n\t\r "};
  for (size_t i = 0; i < doc.size(); ++i) {
    out.push_back(doc.substr(0, i));
    out.push_back(doc.substr(0, i) + doc.substr(i + 1));
    for (char b : kBytes) {
      std::string replaced = doc;
      replaced[i] = b;
      out.push_back(std::move(replaced));
      std::string inserted = doc;
      inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(i), b);
      out.push_back(std::move(inserted));
    }
  }
  return out;
}

using vmp::testing::outcome;

std::vector<std::string> messages(const vmp::testing::CapturedLog& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) out.push_back(line.target + ": " + line.message);
  return out;
}

TEST(JsonSinglePass, DecidesAndReadsLikeRecognitionThenParsing) {
  size_t binary = 0, failed = 0, read = 0;
  for (const std::string& doc : documents()) {
    for (const std::string& input : mutations(doc)) {
      const vmp::support::Bytes bytes = vmp::support::as_bytes(input);
      std::optional<std::string> before, after;
      std::vector<std::string> before_log, after_log;
      {
        vmp::testing::CapturedLog log;
        if (t::is_json_manifest(bytes)) before = outcome(t::parse_json_manifest(bytes));
        before_log = messages(log);
      }
      {
        vmp::testing::CapturedLog log;
        if (auto r = t::try_parse_json_manifest(bytes)) after = outcome(*r);
        after_log = messages(log);
      }
      ASSERT_EQ(after, before) << input;
      ASSERT_EQ(after_log, before_log) << input;
      if (!before) {
        ++binary;
      } else if (before->starts_with("error ")) {
        ++failed;
      } else {
        ++read;
      }
    }
  }
  // The mutations reach every outcome, many times over.
  EXPECT_GT(binary, 1000u);
  EXPECT_GT(failed, 1000u);
  EXPECT_GT(read, 100u);
}

}  // namespace
