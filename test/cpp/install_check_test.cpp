// Checking an install tree: each kind of damage, names that must not be
// looked up, links that must not be followed, and the threaded run.
#include "verify/install_check.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "support/sha1.hpp"
#include "support/text.hpp"
#include "verify/install_names.hpp"

namespace v = vorlen_manifests_parser::verify;
namespace fs = std::filesystem;
using v::Status;

namespace {

// Exercises the entry checker, the tree listing and the threaded run against real files on disk.
// Each fixture test gets a fresh folder with an install root and a sibling folder outside it,
// fills the root with intact, damaged or linked files, and describes what should be there with
// entries built from expected content. Single entries go through check(), which opens the root,
// checks one entry and closes the root again. The threaded tests hand the open root to a Run, wait
// for its completion callback, and join before reading the findings.
class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vmp-verify-" + std::to_string(std::random_device{}()));
    // create_directories returns true only when it made a new folder, so a random name that
    // already exists fails here instead of mixing two runs' files.
    ASSERT_TRUE(fs::create_directories(base_));
    root_ = base_ / "install";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    // Tests that try to reach this file expect exactly these bytes, so a checker that followed a
    // link out of the root would answer Ok and be caught.
    write(outside_ / "secret", "outside the tree");
  }
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a check reads them.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // Windows grants symbolic links to privileged or developer-mode accounts
  // only; where they cannot be made, the cases that need them are skipped.
  static bool links_work(const fs::path& dir) {
    std::error_code ec;
    // The target need not exist, as a link may dangle. The error_code overload turns a missing
    // privilege into false instead of an exception.
    fs::create_symlink("x", dir / ".probe-link", ec);
    if (ec) return false;
    // The listing test compares the whole tree after this probe, so a link left behind would
    // appear as an extra name.
    fs::remove(dir / ".probe-link");
    return true;
  }

  // Describes a file by the content it should have. The disk is not read, so a test can pair the
  // entry with different bytes or with no file.
  static v::Entry file(std::string path, const std::string& content) {
    v::Entry e;
    e.path = std::move(path);
    e.size = content.size();
    e.sha1 =
        vorlen_manifests_parser::support::sha1(vorlen_manifests_parser::support::as_bytes(content));
    return e;
  }
  static v::Entry link(std::string path, std::string target) {
    v::Entry e;
    e.path = std::move(path);
    e.is_symlink = true;
    e.symlink_target = std::move(target);
    return e;
  }

  v::Finding check(const v::Entry& e) {
    int error = 0;
    const int fd = v::open_root(root_.string(), error);
    // ASSERT macros return without a value, so they cannot be used in a function that returns a
    // Finding.
    EXPECT_GE(fd, 0) << error;
    std::vector<uint8_t> buffer(4096);
    v::Progress progress;
    v::Finding f = v::check_entry(fd, e, buffer, progress);
    v::close_root(fd);
    return f;
  }

  fs::path base_, root_, outside_;
};

// An empty refusal text means the path is accepted. "a/./b" is refused although it stays inside
// the root, and the name with a zero byte is built with length 3, since a plain literal would end
// at "a".
TEST(PathRefusal, RefusesNamesThatCouldLeaveTheRoot) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.txt", false},
      {"dir/sub/a.txt", false},
      {"", true},
      {"/etc/passwd", true},
      {"../x", true},
      {"a/../../x", true},
      {"a/./b", true},
      {"a//b", true},
      {"a/", true},
      {"..", true},
      {std::string("a\0b", 3), true},
  };
  for (const auto& [path, refused] : cases) {
    EXPECT_EQ(!v::path_refusal(path).empty(), refused) << path;
  }
}

// A manifest's names, refused for what they would do on some platform or
// mapped onto '/'-separated paths. Device names count in any case, with
// any extension, and in the letters whose upper case is theirs.
TEST(InstallPath, RefusesOrMapsEachName) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "empty name"},
      {std::string("a\0b", 3), "contains a NUL"},
      {"/x", "absolute path"},
      {"\\\\server\\share", "absolute path"},
      {"a//b", "empty path segment"},
      {"a\\", "empty path segment"},
      {"a/../b", "dot segment"},
      {"a/./b", "dot segment"},
      {"dir./x", "ends with a dot or a space"},
      {"... /x", "ends with a dot or a space"},
      {"x ", "ends with a dot or a space"},
      {"C:x", "contains a colon"},
      {"a:stream", "contains a colon"},
      {"nul", "reserved device name"},
      {"sub/Aux.tar.gz", "reserved device name"},
      {"PRN .txt", "reserved device name"},
      {"com\xc2\xb9", "reserved device name"},
      {"LPT9.log", "reserved device name"},
      {"clock$", "reserved device name"},
      {"con\xc4\xb1n$.x", "reserved device name"},  // dotless i: "CONIN$"
  };
  std::string path = "left over";
  for (const auto& [name, why] : refused) {
    EXPECT_EQ(v::install_path(name, path), why) << name;
    EXPECT_EQ(path, "") << name;
  }
  const std::vector<std::pair<std::string, std::string>> mapped = {
      {"Data\\Maps\\a.bin", "Data/Maps/a.bin"},
      {".hidden", ".hidden"},
      {"a..b", "a..b"},
      {"COM10", "COM10"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {" con", " con"},
      {"con\xc3\xa9", "con\xc3\xa9"},
      {"\xef\xac\x81le", "\xef\xac\x81le"},  // the ligature "fi" is "FI" in upper case: no device
      {"\xe6\x97\xa5/\xe8\xaa\x9e", "\xe6\x97\xa5/\xe8\xaa\x9e"},
  };
  for (const auto& [name, want] : mapped) {
    EXPECT_EQ(v::install_path(name, path), "") << name;
    EXPECT_EQ(path, want) << name;
  }
}

TEST_F(InstallTree, ReportsEachKindOfDamage) {
  write(root_ / "ok.bin", "hello");
  write(root_ / "sub" / "deep" / "ok.bin", "deep");
  write(root_ / "short.bin", "hell");
  // Five bytes, like the expected "hello", so the size matches and the digest has to find the
  // damage; "hell" above is already a byte short.
  write(root_ / "flipped.bin", "jello");
  fs::create_directories(root_ / "a-folder");
  write(root_ / "file-not-link", "x");

  struct Case {
    v::Entry entry;
    Status want;
  };
  std::vector<Case> cases = {
      {file("ok.bin", "hello"), Status::Ok},
      {file("sub/deep/ok.bin", "deep"), Status::Ok},
      {file("nothing-here", "x"), Status::Missing},
      {file("ok.bin/below-a-file", "x"), Status::Missing},
      {file("short.bin", "hello"), Status::WrongSize},
      {file("flipped.bin", "hello"), Status::WrongSha1},
      {file("a-folder", ""), Status::NotRegularFile},
      {link("file-not-link", "x"), Status::NotSymlink},
      {link("no-link", "x"), Status::Missing},
  };
#ifndef _WIN32
  // A FIFO is reported, never opened (an open would wait for a writer).
  // Windows has no FIFOs in the file system.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  cases.push_back({file("fifo", ""), Status::NotRegularFile});
#endif
  const bool links = links_work(root_);
  if (links) {
    fs::create_symlink("ok.bin", root_ / "good-link");
    fs::create_symlink("elsewhere", root_ / "bad-link");
    // The target holds the very bytes the entry expects, so following the link would give Ok
    // instead of NotRegularFile.
    fs::create_symlink("ok.bin", root_ / "link-not-file");
    cases.push_back({file("link-not-file", "hello"), Status::NotRegularFile});
    cases.push_back({link("good-link", "ok.bin"), Status::Ok});
    cases.push_back({link("bad-link", "ok.bin"), Status::WrongSymlinkTarget});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.entry).status, c.want) << c.entry.path;
  }
  EXPECT_EQ(check(file("short.bin", "hello")).actual_size, 4u);
  if (links) {
    // A target as long as the system allows is read whole.
    const std::string long_target(4000, 'x');
    fs::create_symlink(long_target, root_ / "long-link");
    EXPECT_EQ(check(link("long-link", long_target)).status, Status::Ok);
    // The expected target is one character longer than the real one. The mismatch must still
    // report all 4000 characters, not a cut copy.
    EXPECT_EQ(check(link("long-link", long_target + "y")).actual_target, long_target);
    EXPECT_EQ(check(link("bad-link", "ok.bin")).actual_target, "elsewhere");
  }
  const v::Finding flipped = check(file("flipped.bin", "hello"));
  // The name "x" plays no part here; the helper is used just to get the digest of the bytes really
  // on disk.
  EXPECT_EQ(flipped.actual_sha1, file("x", "jello").sha1);
}

TEST_F(InstallTree, NeverFollowsALinkOutOfTheRoot) {
  // A folder link pointing out of the tree, and one pointing back inside it:
  // neither is walked through.
  if (!links_work(root_)) GTEST_SKIP() << "no symbolic links for this account";
  fs::create_directory_symlink(outside_, root_ / "escape");
  write(root_ / "real" / "inner.bin", "inner");
  fs::create_directory_symlink(root_ / "real", root_ / "alias");
  fs::create_symlink(outside_ / "secret", root_ / "secret-link");
  const std::string secret = "outside the tree";

  const v::Finding through = check(file("escape/secret", secret));
  EXPECT_EQ(through.status, Status::Refused);
  EXPECT_EQ(through.detail, "goes through a symbolic link");
  EXPECT_EQ(check(file("alias/inner.bin", "inner")).status, Status::Refused);
  // The last segment a link to a file outside: reported as what it is.
  EXPECT_EQ(check(file("secret-link", secret)).status, Status::NotRegularFile);
  // The first and third names resolve to the real secret file if handed to the system as they are,
  // so a refusal has to come from the name itself.
  for (const char* name : {"../outside/secret", "/etc/passwd", "real/../../outside/secret"}) {
    EXPECT_EQ(check(file(name, secret)).status, Status::Refused) << name;
  }
}

TEST_F(InstallTree, ListingStaysInTheTree) {
  write(root_ / "a.txt", "a");
  write(root_ / "d" / "b.txt", "b");
  fs::create_directories(root_ / "empty");
  const bool links = links_work(root_);
  if (links) fs::create_directory_symlink(outside_, root_ / "escape");
  int error = 0;
  const int fd = v::open_root(root_.string(), error);
  ASSERT_GE(fd, 0);
  v::Progress progress;
  v::TreeListing listing = v::list_tree(fd, progress);
  v::close_root(fd);
  EXPECT_TRUE(listing.unlisted.empty());
  std::vector<std::string> seen = std::move(listing.names);
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> want = {"a.txt", "d/b.txt"};
  if (links) want.push_back("escape");
  EXPECT_EQ(seen, want);
}

// The threaded run: every finding lands in the entry's own slot, the bytes
// add up, and the end is reported once.
TEST_F(InstallTree, RunChecksEveryEntryOnItsThreads) {
  std::vector<v::Entry> entries;
  uint64_t bytes = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string content(static_cast<size_t>(i * 37), static_cast<char>('a' + i % 26));
    const std::string name = "f/" + std::to_string(i);
    write(root_ / name, i % 50 == 7 ? content + "!" : content);
    entries.push_back(file(name, content));
    bytes += content.size();
  }
  entries.push_back(file("missing", "m"));
  bytes += 1;
  int error = 0;
  const int fd = v::open_root(root_.string(), error);
  ASSERT_GE(fd, 0);

  std::mutex m;
  std::condition_variable cv;
  int done_calls = 0;
  v::Run run(fd, std::move(entries), 6, true, [&] {
    std::lock_guard lock(m);
    ++done_calls;
    cv.notify_all();
  });
  ASSERT_TRUE(run.start());
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done_calls == 1; }));
  }
  run.join();
  EXPECT_EQ(done_calls, 1);
  EXPECT_EQ(run.total_bytes(), bytes);
  EXPECT_EQ(run.progress().files_done.load(), 201u);
  for (size_t i = 0; i < 200; ++i) {
    EXPECT_EQ(run.findings()[i].status, i % 50 == 7 ? Status::WrongSize : Status::Ok) << i;
  }
  EXPECT_EQ(run.findings()[200].status, Status::Missing);
  EXPECT_TRUE(run.extra().empty());
  EXPECT_TRUE(run.unlisted().empty());
}

// Every name at any depth is listed, far deeper than any real install (the
// listing holds a folder open only every so many levels), and a name the
// manifest holds without checking it is not extra.
TEST_F(InstallTree, ExtraNamesAtAnyDepthLeaveOutKnownNames) {
#ifdef _WIN32
  // Full paths past MAX_PATH cannot be removed there; the listing itself
  // opens each folder relative to its parent and has no depth to reach.
  constexpr int kDepth = 90;
#else
  constexpr int kDepth = 600;
#endif
  fs::path deep = root_;
  std::vector<std::string> want;
  std::string name;
  for (int depth = 1; depth <= kDepth; ++depth) {
    deep /= "d";
    name += "d/";
    if (depth % 150 == 0 || depth == 257 || depth == kDepth / 2 || depth == kDepth) {
      write(deep / "x", "x");
      want.push_back(name + "x");
    }
  }
  write(root_ / "checked", "c");
  write(root_ / "known", "k");
  want.push_back("stray");
  write(root_ / "stray", "s");
  std::sort(want.begin(), want.end());
  int error = 0;
  const int fd = v::open_root(root_.string(), error);
  ASSERT_GE(fd, 0);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::vector<v::Entry> entries;
  entries.push_back(file("checked", "c"));
  v::Run run(fd, std::move(entries), 2, true, [&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  run.set_known_names({"known"});
  ASSERT_TRUE(run.start());
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
  }
  run.join();
  EXPECT_EQ(run.findings()[0].status, Status::Ok);
  EXPECT_EQ(run.extra(), want);
  EXPECT_TRUE(run.unlisted().empty());
}

// Many runs at once, more threads asked for than the process has places:
// each run ends once with every finding in its own slot, and those
// cancelled as they start (waiting for their turn, or queued to start) end
// too, without a place ever freed for them.
TEST_F(InstallTree, ManyRunsAtOnceEachEndWithTheirFindings) {
  std::vector<v::Entry> model;
  for (int i = 0; i < 60; ++i) {
    const std::string content(static_cast<size_t>(1 + i * 997 % 5000),
                              static_cast<char>('a' + i % 26));
    std::string name = "d";
    name += std::to_string(i % 4);
    name += "/f";
    name += std::to_string(i);
    if (i % 7 != 3) write(root_ / name, content);
    model.push_back(file(name, content));
  }
  constexpr int kRuns = 40;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> done(kRuns, 0);
  std::vector<std::unique_ptr<v::Run>> runs;
  for (int r = 0; r < kRuns; ++r) {
    int error = 0;
    const int fd = v::open_root(root_.string(), error);
    ASSERT_GE(fd, 0);
    std::vector<v::Entry> entries = model;
    runs.push_back(std::make_unique<v::Run>(fd, std::move(entries), 32, r % 5 == 0, [&, r] {
      std::lock_guard lock(m);
      ++done[r];
      cv.notify_all();
    }));
    ASSERT_TRUE(runs.back()->start());
    if (r % 3 == 1) runs.back()->cancel();
  }
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::all_of(done.begin(), done.end(), [](int d) { return d > 0; });
    }));
  }
  for (int r = 0; r < kRuns; ++r) {
    runs[r]->join();
    EXPECT_EQ(done[r], 1) << r;
    ASSERT_EQ(runs[r]->findings().size(), model.size()) << r;
    for (size_t i = 0; i < model.size(); ++i) {
      const Status got = runs[r]->findings()[i].status;
      const Status want = i % 7 == 3 ? Status::Missing : Status::Ok;
      if (r % 3 == 1) {
        EXPECT_TRUE(got == want || got == Status::Cancelled) << r << " " << i;
      } else {
        EXPECT_EQ(got, want) << r << " " << i;
      }
    }
  }
}

TEST_F(InstallTree, CancelledRunStopsAndSaysSo) {
  // Large enough that a run left alone would take a while.
  const std::string big(1 << 20, 'z');
  std::vector<v::Entry> entries;
  for (int i = 0; i < 8; ++i) {
    write(root_ / std::to_string(i), big);
    entries.push_back(file(std::to_string(i), big));
  }
  int error = 0;
  const int fd = v::open_root(root_.string(), error);
  ASSERT_GE(fd, 0);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  v::Run run(fd, std::move(entries), 2, false, [&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  // Cancelling before the start takes timing out of the test: start still succeeds and the
  // callback still fires, but no entry is checked and both progress counters stay at zero.
  run.cancel();
  ASSERT_TRUE(run.start());
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
  }
  run.join();
  for (const v::Finding& f : run.findings()) EXPECT_EQ(f.status, Status::Cancelled);
  EXPECT_EQ(run.progress().bytes_done.load(), 0u);
  EXPECT_EQ(run.progress().files_done.load(), 0u);
}

}  // namespace
