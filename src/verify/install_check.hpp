// Checking an installed build against what its manifest lists: each entry is
// looked up under one folder, never outside it, and regular files are hashed
// with SHA-1 on a few threads of the run's own. Nothing is ever written.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlen_manifests_parser::verify {

struct Entry {
  // Relative, '/'-separated. A path that is empty, absolute, or has an empty,
  // "." or ".." segment or a NUL is refused without any system call.
  std::string path;
  bool is_symlink = false;
  uint64_t size = 0;
  std::array<uint8_t, 20> sha1{};
  std::string symlink_target;
  // Set when the manifest's name was refused (install_path): the entry is
  // reported as Refused with this reason, never looked up, and counts
  // neither in the files nor in the bytes a run checks.
  std::string_view refusal;
};

// Entries in blocks of a fixed size: the list grows without moving what it
// holds, as a million entries are handed over in batches on the host's
// JavaScript thread (a vector's last doubling would move half of them at
// once there).
class EntryList {
 public:
  static constexpr size_t kBlock = 4096;
  EntryList() = default;
  // From a vector as it is (not explicit: a run is made from either).
  EntryList(std::vector<Entry>&& entries) {
    for (Entry& e : entries) emplace_back() = std::move(e);
  }

  Entry& emplace_back() {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    ++size_;
    return blocks_.back().emplace_back();
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Entry& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const Entry& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  void clear() {
    std::vector<std::vector<Entry>>().swap(blocks_);
    size_ = 0;
  }

 private:
  std::vector<std::vector<Entry>> blocks_;
  size_t size_ = 0;
};

enum class Status : uint8_t {
  Ok = 0,
  Missing,
  WrongSize,
  WrongSha1,
  WrongSymlinkTarget,
  NotRegularFile,
  NotSymlink,
  Refused,
  Unreadable,
  Cancelled,
};

struct Finding {
  Status status = Status::Cancelled;
  // What was found, where it differs: the size (WrongSize), the digest
  // (WrongSha1), the link's target (WrongSymlinkTarget).
  uint64_t actual_size = 0;
  std::array<uint8_t, 20> actual_sha1{};
  std::string actual_target;
  // Refused: why. Unreadable: the system's message.
  std::string detail;
  int os_error = 0;
};

// Reads done while hashing; checked between reads for cancellation.
struct Progress {
  std::atomic<uint64_t> files_done{0};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<bool> cancelled{false};
};

// Whether `path` may be looked up at all: the reason when it may not.
std::string_view path_refusal(std::string_view path);

// Opens `dir` for lookups beneath it. Returns -1 and sets `error` (the
// system's code) when it cannot be opened as a folder.
int open_root(const std::string& dir, int& error);
// Closes what open_root opened; -1 is ignored.
void close_root(int root);
// The system's text for its error code, then "(os error N)".
std::string os_message(int error);

// Checks one entry beneath `root` (an fd from open_root). `buffer` is the
// calling thread's read buffer.
Finding check_entry(int root, const Entry& entry, std::vector<uint8_t>& buffer, Progress& progress);

// A folder beneath the root whose names could not be read, and why.
struct UnlistedFolder {
  std::string name;  // '/'-joined; empty for the root itself
  std::string error;
};

struct TreeListing {
  std::vector<std::string> names;
  std::vector<UnlistedFolder> unlisted;
};

// Every non-folder beneath `root` at any depth, '/'-joined, without
// descending into symbolic links, and the folders that could not be read.
// Stops early when `progress.cancelled` is set.
TreeListing list_tree(int root, Progress& progress);

// One verify run: entries handed out to `threads` threads, largest first.
// `on_done` runs once, on the run's first thread, after the others, after every finding is in
// (and, when asked for, the names under the root that neither the entries
// nor the known names hold).
class Run {
 public:
  Run(int root, EntryList entries, unsigned threads, bool list_extra,
      std::function<void()> on_done);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Names the manifest holds that are not checked (left out by a selection):
  // never reported as extra. Before start() only.
  void set_known_names(std::vector<std::string> names) { known_ = std::move(names); }
  // Runs on the run's first thread once every finding is in, while the
  // entries are still held (then they are freed, and on_done runs). Before
  // start() only.
  void set_on_findings(std::function<void()> f) { on_findings_ = std::move(f); }

  // Queues the run to the process's launcher, which makes its first
  // thread; that one makes the others. False (and nothing started) when
  // the launcher cannot be made. A first thread that cannot be made ends
  // the run at once: launch_failed(), then on_done.
  bool start() {
    {
      std::lock_guard lock(launch_mutex_);
      started_ = true;
    }
    if (launch()) return true;
    std::lock_guard lock(launch_mutex_);
    started_ = false;
    return false;
  }
  // Any thread; threads waiting for their turn give up at once.
  void cancel();
  // Joins the threads; safe to call from any thread but the run's own.
  void join();

  const Progress& progress() const { return progress_; }
  uint64_t total_bytes() const { return total_bytes_; }
  // After on_done: the run could not hold its findings, and checked nothing.
  bool lacked_memory() const { return out_of_memory_; }
  // After on_done: the run's first thread could not be made; nothing ran.
  bool launch_failed() const { return launch_failed_; }
  std::vector<Finding>& findings() { return findings_; }
  // In on_findings: what was checked, in the order handed over.
  const EntryList& entries() const { return entries_; }
  // After on_done: sorted by byte (code point) order.
  std::vector<std::string>& extra() { return extra_; }
  std::vector<UnlistedFolder>& unlisted() { return unlisted_; }

 private:
  bool launch();
  void coordinate();
  // With a place of the budget held; the coordinating thread also makes the
  // helpers.
  void work(bool coordinating);
  void find_extra();

  int root_;
  EntryList entries_;
  std::vector<Finding> findings_;
  std::vector<uint32_t> order_;
  std::vector<std::string> known_;
  std::vector<std::string> extra_;
  std::vector<UnlistedFolder> unlisted_;
  uint64_t total_bytes_ = 0;
  unsigned thread_count_;
  bool out_of_memory_ = false;
  bool list_extra_;
  std::function<void()> on_done_;
  std::function<void()> on_findings_;
  Progress progress_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> finished_{false};
  bool launch_failed_ = false;
  std::vector<std::thread> helpers_;  // made and joined by the coordinating thread only
  std::mutex launch_mutex_;
  std::condition_variable launched_cv_;
  bool started_ = false;
  bool launched_ = false;
  std::thread coordinator_;
};

}  // namespace vorlen_manifests_parser::verify
