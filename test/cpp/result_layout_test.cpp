// The result layer: a Manifest laid out as the builder's columns and texts,
// read back here by a walker that knows only the generated field lists, and
// the size checks a host asks before it builds the tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "container_writer.hpp"
#include "lib.hpp"
#include "result/columns.hpp"
#include "result/ranges.hpp"
#include "result/schema_fields.hpp"
#include "section_writer.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser {
namespace {

namespace schema = result::schema;
using schema::Kind;
using schema::Rec;

// One field as the generated lists describe it. `of` names the record type inside a record or
// list, and a nonzero `width` marks a text of fixed length that can live in its list's shared
// block.
struct Field {
  std::string key;
  Kind kind;
  Rec of;
  bool optional;
  unsigned width;
};

// Every record's fields, straight from the generated lists.
const std::map<Rec, std::vector<Field>>& records() {
  // Built on the first call and kept, since the walker looks a record up here each time it enters
  // one.
  static const std::map<Rec, std::vector<Field>> all = [] {
    std::map<Rec, std::vector<Field>> m;
// Turns one schema entry into a Field: the key becomes a string, and the kind and record names are
// pasted onto the enumerator prefixes. `member` is dropped, because the walk follows the layout
// and not the C++ structs.
#define VMP_WALK_FIELD(key, kind, of, optional, width, member) \
  fields.push_back({#key, Kind::k_##kind, Rec::r_##of, optional, width});
// The braces give each record its own `fields`, the name that VMP_WALK_FIELD appends to.
#define VMP_RESULT_RECORD(name)               \
  {                                           \
    std::vector<Field> fields;                \
    VMP_RESULT_FIELDS_##name(VMP_WALK_FIELD); \
    m[Rec::r_##name] = std::move(fields);     \
  }
    VMP_RESULT_RECORDS(VMP_RESULT_RECORD)
#undef VMP_RESULT_RECORD
#undef VMP_WALK_FIELD
    return m;
  }();
  return all;
}

// Reads columns back into "path=value" lines, as the schema says they are
// laid out, and checks that every word and double is used exactly once.
class Walker {
 public:
  // Each entry of text_ends is an end offset with flag bits mixed in, so the flags are masked off
  // first. A text runs from the previous end to its own: ends 3 and 7 give the characters 0 to 2
  // and 3 to 6.
  explicit Walker(const result::Columns& c) : c_(c) {
    size_t begin = 0;
    for (const uint64_t tagged : c.text_ends) {
      const size_t end = static_cast<size_t>(tagged & ~result::kTextFlags);
      texts_.push_back(c.text_bytes.substr(begin, end - begin));
      begin = end;
    }
  }

  // A list of `rec` records laid out alone (a piece): its count, its block
  // when the record has one, then each record under `at[i]`. `used` is how
  // many words that took; the rest are the caller's.
  std::map<std::string, std::string> walk_list(Rec rec, const std::string& at, size_t* used) {
    // A made-up list field without a key lets the list branch of field() do the work, so items are
    // named at[0], at[1] and so on.
    field(Field{"", Kind::k_list, rec, false, 0}, at);
    *used = u_;
    // Words may remain, as the caller checks those, but a piece has nothing after its records that
    // uses doubles.
    EXPECT_EQ(d_, c_.doubles.size()) << "doubles left over";
    return std::move(out_);
  }

  std::map<std::string, std::string> walk() {
// Two steps are needed: the outer macro expands VMP_RESULT_ROOT to the record's name before the
// inner one pastes it. Pasting directly would give r_VMP_RESULT_ROOT.
#define VMP_ROOT_REC(name) Rec::r_##name
#define VMP_ROOT_REC_EXPANDED(name) VMP_ROOT_REC(name)
    record(VMP_ROOT_REC_EXPANDED(VMP_RESULT_ROOT), "result");
#undef VMP_ROOT_REC_EXPANDED
#undef VMP_ROOT_REC
    // Both cursors must end exactly at the end. A word left over means that the layout wrote
    // something the schema does not describe.
    EXPECT_EQ(u_, c_.words.size()) << "words left over";
    EXPECT_EQ(d_, c_.doubles.size()) << "doubles left over";
    // Moves the collected lines out, so a Walker serves for one walk.
    return std::move(out_);
  }

 private:
  uint32_t word() {
    EXPECT_LT(u_, c_.words.size());
    return u_ < c_.words.size() ? c_.words[u_++] : result::kNone;
  }
  // An index outside the table fails the test but yields "?", so the walk goes on and later
  // mismatches are reported too.
  std::string text(uint32_t index) {
    EXPECT_LT(index, texts_.size());
    return index < texts_.size() ? texts_[index] : "?";
  }
  // Reads the fields in schema order, which is the only thing that gives each word its meaning. An
  // absent optional field adds no line to the output.
  void record(Rec rec, const std::string& at) {
    for (const Field& f : records().at(rec)) {
      const std::string here = at + "." + f.key;
      // An optional record has a presence word in front, 0 for absent. Other optional fields hold
      // kNone in place of their first word, so that word is looked at without being consumed
      // unless the field is absent. Doubles live in their own column and have no such marker word.
      if (f.optional && f.kind == Kind::k_record) {
        if (word() == 0) continue;
      } else if (f.optional && f.kind != Kind::k_f64 && c_.words[u_] == result::kNone) {
        ++u_;
        continue;
      }
      field(f, here);
    }
  }
  void field(const Field& f, const std::string& here) {
    switch (f.kind) {
      case Kind::k_u32:
        out_[here] = std::to_string(word());
        break;
      case Kind::k_i32:
        out_[here] = std::to_string(static_cast<int32_t>(word()));
        break;
      case Kind::k_bool:
        out_[here] = word() != 0 ? "true" : "false";
        break;
      case Kind::k_f64:
        out_[here] = std::to_string(c_.doubles.at(d_++));
        break;
      case Kind::k_text:
        // Inside a list with a block the word is an offset into that block, and the text is
        // `width` characters from there. Otherwise it is an index into the text table.
        if (f.width > 0 && block_ != nullptr) {
          out_[here] = block_->substr(word(), f.width);
        } else {
          out_[here] = text(word());
        }
        break;
      case Kind::k_ref:
        // Kept as the bare chunk index, so a test can compare it without following it.
        out_[here] = "chunk " + std::to_string(word());
        break;
      case Kind::k_lookup: {
        // A count, then that many keys. The count is not kept in the output: two keys 0 and 1 read
        // as "0;1;".
        const uint32_t n = word();
        std::string keys;
        for (uint32_t i = 0; i < n; ++i) keys += std::to_string(word()) + ";";
        out_[here] = keys;
        break;
      }
      case Kind::k_record:
        record(f.of, here);
        break;
      // The count comes first, then for a record type with fixed-width texts one word naming the
      // block's text, then the items. A list of texts has one text index per item.
      case Kind::k_list: {
        const uint32_t n = word();
        out_[here + ".length"] = std::to_string(n);
        const bool blocked = f.of != Rec::r_text && block_width(f.of) > 0;
        std::string block;
        // The block word is there even when the list is empty; it may then be kNone, which names
        // no text.
        if (blocked) {
          const uint32_t at = word();
          if (at != result::kNone) {
            block = text(at);
            block_ = &block;
          }
        }
        for (uint32_t i = 0; i < n; ++i) {
          const std::string item = here + "[" + std::to_string(i) + "]";
          if (f.of == Rec::r_text) {
            out_[item] = text(word());
          } else {
            record(f.of, item);
          }
        }
        // `block` dies at the end of this case, so the pointer to it must not outlive the loop.
        block_ = nullptr;
        break;
      }
    }
  }
  // The characters one record takes in its list's block. Any field with a width makes this
  // nonzero, and with it the list gains a block word.
  static unsigned block_width(Rec rec) {
    unsigned w = 0;
    for (const Field& f : records().at(rec)) w += f.width;
    return w;
  }

  // A reference, so the columns must outlive the walker. Passing a temporary works in these tests
  // because the walk ends within the same expression.
  const result::Columns& c_;
  std::vector<std::string> texts_;
  std::map<std::string, std::string> out_;
  // The block of the list being read, or null when texts are to be looked up by index.
  const std::string* block_ = nullptr;
  // The next unread word, and below it the next unread double. The two columns advance
  // independently.
  size_t u_ = 0;
  size_t d_ = 0;
};

// Goes through real bytes: the model is written as a payload, wrapped in a container and parsed,
// so the layout is tested on what the parser yields.
Manifest parsed(const testing::PayloadModel& model) {
  Result<Manifest> r = parse_manifest(
      testing::build_manifest(testing::ContainerOptions{}, testing::write_payload(model)));
  EXPECT_TRUE(r.ok()) << r.error().text();
  return std::move(r).value();
}

TEST(ResultLayout, ColumnsReadBackByTheSchemaAlone) {
  const Manifest m = parsed(testing::sample_payload_model());
  const std::map<std::string, std::string> got = Walker(result::lay_out(m)).walk();
  const std::string chunk0 = "result.chunkList.elements[0]";
  const std::string file0 = "result.fileList.fileManifestList[0]";
  // A sample of paths, not the whole map; the checks in walk() that nothing is left over cover the
  // shape of the rest.
  const std::map<std::string, std::string> want = {
      {"result.header.version", "21"},
      {"result.meta.appName", "Sample Game"},
      {"result.meta.prereqIds.length", "2"},
      {"result.meta.prereqIds[1]", "prereq-b"},
      {"result.meta.prereqArgs", "/quiet"},
      {"result.meta.buildId", "build-0001"},
      {"result.chunkList.elements.length", "2"},
      {chunk0 + ".hash", support::hex16(m.chunk_list->elements[0].hash)},
      {chunk0 + ".shaHash", support::hex(m.chunk_list->elements[0].sha_hash.bytes)},
      {chunk0 + ".fileSize", std::to_string(m.chunk_list->elements[0].file_size)},
      {"result.chunkList.chunkLookup", "0;1;"},
      {"result.fileList.fileManifestList.length", "3"},
      {file0 + ".filename", "bin/game.exe"},
      {file0 + ".installTags[0]", "core"},
      {file0 + ".chunkParts.length", "2"},
      {file0 + ".chunkParts[1].size", "234"},
      {file0 + ".chunkParts[1].chunk", "chunk 1"},
      {file0 + ".mimeType", "application/octet-stream"},
      {"result.fileList.fileManifestList[1].symlinkTarget", "game.exe"},
      {"result.fileList.fileManifestList[2].installTags[1]", "hd"},
  };
  for (const auto& [key, value] : want) {
    // Stops before at(), which would throw on a missing key and hide which path was absent.
    ASSERT_TRUE(got.count(key)) << key;
    EXPECT_EQ(got.at(key), value) << key;
  }
  // The GUID a part names is the very text its chunk shows.
  EXPECT_EQ(got.at(file0 + ".chunkParts[1].parentGuid"),
            got.at("result.chunkList.elements[1].guid"));
}

// Pieces give each record the values the whole layout gives it, and after a
// piece of files: where each file begins, the chunks its parts name, their
// count.
TEST(ResultLayout, PiecesReadBackAsTheWholeLayout) {
  const Manifest m = parsed(testing::sample_payload_model());
  const std::map<std::string, std::string> whole = Walker(result::lay_out(m)).walk();
  const std::string list = "result.fileList.fileManifestList";
  struct Case {
    const char* name;
    result::Columns piece;
    std::vector<uint32_t> files;
    std::vector<uint32_t> refs;
  };
  // Out of order and with a repeat, to show that picked files keep the caller's order and are laid
  // out again each time.
  const std::vector<uint32_t> picked = {2, 0, 0};
  // A run that asks past the third file stops there. Its chunk list names each chunk once, so all
  // three files give {0, 1}. Picked files list theirs file by file instead: file 2 gives 1, then
  // file 0 gives 0 and 1, twice.
  Case cases[] = {
      {"every file", result::lay_out_files(m, 0, 3), {0, 1, 2}, {0, 1}},
      {"a run", result::lay_out_files(m, 1, 9), {1, 2}, {1}},
      {"none", result::lay_out_files(m, 3, 3), {}, {}},
      {"picked", result::lay_out_files_at(m, picked), {2, 0, 0}, {1, 0, 1, 0, 1}},
  };
  for (Case& c : cases) {
    size_t used = 0;
    const std::map<std::string, std::string> got =
        Walker(c.piece).walk_list(Rec::r_file, "files", &used);
    ASSERT_EQ(got.at("files.length"), std::to_string(c.files.size())) << c.name;
    for (const auto& [key, value] : got) {
      if (key == "files.length") continue;
      // files[k].x is the whole layout's fileManifestList[files[k]].x.
      const size_t close = key.find(']');
      // "files[" is 6 characters long, so the digits start there: in "files[2].filename" the
      // bracket closes at 7 and k is 2. k is the place in the piece; c.files[k] is the place in
      // the manifest.
      const size_t k = std::stoul(key.substr(6, close - 6));
      const std::string there = list + "[" + std::to_string(c.files[k]) + key.substr(close);
      ASSERT_TRUE(whole.count(there)) << c.name << ": " << there;
      EXPECT_EQ(value, whole.at(there)) << c.name << ": " << key;
    }
    const std::vector<uint32_t>& w = c.piece.words;
    // After the records come one start per file, then the chunk indexes, then their count. For the
    // picked case that is used + 3 + 5 + 1 words.
    ASSERT_EQ(w.size(), used + c.files.size() + c.refs.size() + 1) << c.name;
    EXPECT_EQ(w.back(), c.refs.size()) << c.name;
    // With the count in the last word, the chunk indexes can be found by stepping back from the
    // end.
    EXPECT_EQ(std::vector<uint32_t>(w.end() - 1 - c.refs.size(), w.end() - 1), c.refs) << c.name;
    // The first file begins right after the count.
    if (!c.files.empty()) {
      // Word 0 is the count, so the first file starts at word 1; a list of files has no block word
      // in between.
      EXPECT_EQ(w[used], 1u) << c.name;
    }
  }

  size_t used = 0;
  const std::map<std::string, std::string> chunks =
      Walker(result::lay_out_chunks(m)).walk_list(Rec::r_chunk, "chunks", &used);
  // A piece of chunks has no trailer, so the walk must use every word.
  EXPECT_EQ(used, result::lay_out_chunks(m).words.size());
  for (const std::string key : {"guid", "hash", "shaHash", "fileSize"}) {
    EXPECT_EQ(chunks.at("chunks[1]." + key), whole.at("result.chunkList.elements[1]." + key));
  }
}

TEST(ResultLayout, RepeatedTextsAreMadeOnceAndFlaggedByForm) {
  testing::PayloadModel model = testing::sample_payload_model();
  model.files.files[0].filename = "b\xC3\xA9ta";  // not ASCII
  model.files.files[1].mime_type = "application/x-pak";
  const Manifest m = parsed(model);
  const result::Columns c = result::lay_out(m);
  // Counts entries in the text table, not uses, so a text that several fields share must still be
  // counted once.
  std::map<std::string, int> seen;
  size_t begin = 0;
  // Both stay false if the text never turns up, so the checks at the end also fail when an entry
  // is missing.
  bool beta_flagged = false, guid_keyed = false;
  std::string guid;
  support::append_guid_text(guid, m.chunk_list->elements[0].guid.bytes);
  // The same decoding as in Walker, but the tagged value is kept because the flag bits are what is
  // tested.
  for (const uint64_t tagged : c.text_ends) {
    const size_t end = static_cast<size_t>(tagged & ~result::kTextFlags);
    const std::string t = c.text_bytes.substr(begin, end - begin);
    ++seen[t];
    if (t == "b\xC3\xA9ta") beta_flagged = (tagged & result::kNotAscii) != 0;
    if (t == guid) {
      guid_keyed = (tagged & result::kKey) != 0;
    }
    begin = end;
  }
  EXPECT_EQ(seen["application/x-pak"], 1);
  EXPECT_EQ(seen["core"], 1);
  EXPECT_TRUE(beta_flagged);
  EXPECT_TRUE(guid_keyed);
}

TEST(ResultLayout, BuffersHandedInGiveTheSameColumns) {
  const Manifest m = parsed(testing::sample_payload_model());
  const result::Columns fresh = result::lay_out(m);
  // Every member starts with a value that must not survive: old words would lengthen the column,
  // and a running maximum that began at 1 << 30 would never come down.
  result::Columns used;
  used.words.assign(1000, 7);
  used.doubles.assign(3, 1.5);
  used.text_bytes = "left over";
  used.text_ends = {9};
  used.heap_estimate = 99;
  used.longest_ascii_text = 1u << 30;
  const result::Columns again = result::lay_out(m, std::move(used));
  EXPECT_EQ(again.words, fresh.words);
  EXPECT_EQ(again.doubles, fresh.doubles);
  EXPECT_EQ(again.text_bytes, fresh.text_bytes);
  EXPECT_EQ(again.text_ends, fresh.text_ends);
  EXPECT_EQ(again.heap_estimate, fresh.heap_estimate);
  EXPECT_EQ(again.longest_ascii_text, fresh.longest_ascii_text);
}

TEST(ResultLayout, EstimateGrowsWithEveryRecordAndText) {
  testing::PayloadModel model = testing::sample_payload_model();
  const uint64_t base = result::lay_out(parsed(model)).heap_estimate;
  struct Case {
    const char* name;
    void (*change)(testing::PayloadModel&);
  };
  const Case cases[] = {
      {"a file", [](testing::PayloadModel& p) { p.files.files.push_back({.filename = "x"}); }},
      {"a part",
       [](testing::PayloadModel& p) {
         // Assigned, not appended, so the estimate grows only because file 1 has no parts in the
         // sample. The tag case below leans on the same file in the same way.
         p.files.files[1].parts = {testing::part_of(p.chunks.chunks[0], 0, 1)};
       }},
      {"a chunk",
       [](testing::PayloadModel& p) { p.chunks.chunks.push_back(testing::test_chunk(7)); }},
      {"a tag", [](testing::PayloadModel& p) { p.files.files[1].install_tags = {"new"}; }},
      {"a prerequisite", [](testing::PayloadModel& p) { p.meta.prereq_ids.items.push_back("c"); }},
      {"a longer name",
       [](testing::PayloadModel& p) { p.files.files[0].filename = "bin/game2.exe"; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one change cannot hide behind the growth from an earlier
    // one.
    testing::PayloadModel changed = model;
    c.change(changed);
    EXPECT_GT(result::lay_out(parsed(changed)).heap_estimate, base) << c.name;
  }
}

TEST(ResultLayout, RefusalsAtTheirBounds) {
  result::Columns c;
  c.heap_estimate = 10 * 1048576;
  struct Case {
    double room;
    const char* refusal;
  };
  // The need is 10 MiB * 1.25 = 12.5 MiB. Exactly that much room passes and one byte less is
  // refused, with the room shown as 12 MiB. A room of -1 gives no refusal while 0 does, so a
  // negative value does not mean a full heap.
  const Case cases[] = {
      {-1, ""},
      // The estimate and a quarter more.
      {12.5 * 1048576, ""},
      {12.5 * 1048576 - 1,
       "result too large for the JavaScript heap: about 10 MiB needed, 12 MiB free"},
      {0, "result too large for the JavaScript heap: about 10 MiB needed, 0 MiB free"},
  };
  for (const Case& k : cases) EXPECT_EQ(result::heap_refusal(c, k.room), k.refusal) << k.room;

  // The bound is inclusive: 536870888 characters pass and one more is refused. An empty string
  // means no refusal, as with heap_refusal.
  c.longest_ascii_text = result::kLongestHostString;
  EXPECT_EQ(result::text_refusal(c), "");
  c.longest_ascii_text = result::kLongestHostString + 1;
  EXPECT_EQ(result::text_refusal(c),
            "result too large for the JavaScript host: a text of 536870889 characters exceeds "
            "its longest string (536870888 characters)");
}

}  // namespace
}  // namespace vorlen_manifests_parser
