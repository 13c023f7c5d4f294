// The host-free side of views: the name index, GUID texts to chunks, and the
// install tools' walks over the file columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container_writer.hpp"
#include "lib.hpp"
#include "section_writer.hpp"
#include "view/name_index.hpp"
#include "view/walks.hpp"

namespace vorlen_manifests_parser {
namespace {

using testing::FileModel;
using testing::PayloadModel;

Manifest parsed(const PayloadModel& model) {
  Result<Manifest> r = parse_manifest(
      testing::build_manifest(testing::ContainerOptions{}, testing::write_payload(model)));
  EXPECT_TRUE(r.ok()) << r.error().text();
  return std::move(r).value();
}

// The sample's chunks, with files of the given names, each file n with the
// hash test_sha(n) and a part of chunk n % 2.
PayloadModel with_files(const std::vector<std::pair<std::string, uint32_t>>& files) {
  PayloadModel model = testing::sample_payload_model();
  model.files.files.clear();
  for (const auto& [name, n] : files) {
    FileModel f;
    f.filename = name;
    f.sha = testing::test_sha(n);
    f.parts = {testing::part_of(model.chunks.chunks[n % 2], 0, 4)};
    model.files.files.push_back(std::move(f));
  }
  return model;
}

TEST(ViewNameIndex, FirstFileOfANameByItsShownText) {
  const Manifest m = parsed(with_files({{"a", 0}, {"b", 1}, {"a", 2}, {"bad\xff", 3}}));
  const model::FileColumns& files = view::files_of(m);
  view::NameIndex index;
  index.build(files);
  EXPECT_EQ(index.find(files, "a"), std::optional<uint32_t>(0));  // a repeat keeps the first
  EXPECT_EQ(index.find(files, "b"), std::optional<uint32_t>(1));
  // Ill-formed bytes are found by the text callers see, not by the bytes.
  EXPECT_EQ(index.find(files, "bad\xef\xbf\xbd"), std::optional<uint32_t>(3));
  EXPECT_EQ(index.find(files, "bad\xff"), std::nullopt);
  EXPECT_EQ(index.find(files, "c"), std::nullopt);
}

TEST(ViewWalks, PairsTheKthFileOfANameWithTheKth) {
  const Manifest before = parsed(with_files({{"a", 0}, {"b", 1}, {"a", 2}, {"c", 3}}));
  // The second "a" changed its hash; "b" moved; "d" is new; a third "a" has
  // no old partner.
  const Manifest after = parsed(with_files({{"a", 0}, {"a", 9}, {"a", 2}, {"d", 4}, {"b", 1}}));
  const std::vector<uint32_t> olds = {0, 1, 2, 3};
  const std::vector<uint32_t> news = {0, 1, 2, 3, 4};
  std::vector<int32_t> pair(news.size());
  std::vector<uint8_t> state(news.size());
  view::pair_by_name(view::files_of(before), olds, view::files_of(after), news, pair.data(),
                     state.data());
  EXPECT_EQ(pair, (std::vector<int32_t>{0, 2, -1, -1, 1}));
  constexpr uint8_t kSame = view::kCompared | view::kSameFile | view::kSameChunks;
  // File 9 names chunk 1 where old file 2 named chunk 0: neither the same
  // file nor the same chunks.
  EXPECT_EQ(state, (std::vector<uint8_t>{kSame, view::kCompared, 0, 0, kSame}));
}

TEST(ViewWalks, TallyTakesEachChunkWithTheWantedMarkOnce) {
  const Manifest m = parsed(with_files({{"a", 0}, {"b", 1}, {"c", 0}, {"d", 2}}));
  std::vector<uint8_t> marks = {0, 1};  // chunk 1 was marked otherwise: left alone
  const std::optional<view::Tally> t = view::tally(m, nullptr, 4, marks.data(), 0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->chunks, (std::vector<uint32_t>{0}));
  EXPECT_EQ(marks, (std::vector<uint8_t>{255, 1}));
  EXPECT_TRUE(t->unknown.empty());
  EXPECT_EQ(t->files_size, 16.0);  // four files of one 4-byte part each

  // A pick, in its order; one past the last file is no file.
  std::vector<uint8_t> again = {1, 1};
  const std::vector<uint32_t> pick = {3, 1};
  const std::optional<view::Tally> picked = view::tally(m, pick.data(), 2, again.data(), 1);
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->chunks, (std::vector<uint32_t>{0, 1}));
  const std::vector<uint32_t> past_the_end = {0, 4};
  EXPECT_FALSE(view::tally(m, past_the_end.data(), 2, marks.data(), 0).has_value());
}

TEST(ViewWalks, HeldMarksSayWhichFetchedChunksTheOldBuildHad) {
  const Manifest before = parsed(with_files({{"a", 0}}));  // chunk 0 only
  const Manifest after = parsed(with_files({{"a", 0}, {"b", 1}}));
  const std::vector<uint32_t> fetching = {0, 1};
  const std::vector<uint32_t> olds = {0};
  std::vector<uint8_t> marks(2, 0);
  view::held_marks(after, fetching, before, olds, marks.data());
  EXPECT_EQ(marks, (std::vector<uint8_t>{2, 1}));
}

TEST(ViewWalks, GuidTextsInTheShownFormOnly) {
  const Manifest m = parsed(testing::sample_payload_model());
  const std::string shown = m.chunk_list->elements[1].guid.text();
  std::string upper = shown;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string undashed = shown;
  undashed.erase(std::remove(undashed.begin(), undashed.end(), '-'), undashed.end());
  std::string digit_for_dash = shown;
  digit_for_dash[8] = '0';
  const struct {
    std::string text;
    std::optional<uint32_t> want;
  } cases[] = {
      {shown, 1},
      {upper, std::nullopt},
      {undashed, std::nullopt},
      {shown.substr(0, 35), std::nullopt},
      {digit_for_dash, std::nullopt},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", std::nullopt},  // well-formed, not held
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view::chunk_of_text(m, c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace vorlen_manifests_parser
