#include "verify/install_check.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <numeric>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "verify/lookup.hpp"

namespace vorlen_manifests_parser::verify {

namespace {

// Large sequential reads: few system calls, and the system's read-ahead
// stays ahead of the hash. A quarter of a MiB rather than a whole one: the
// block is copied out of the page cache and hashed while it is still in the
// core's own cache (measured 7 % faster on 15 threads than 1 MiB reads).
constexpr size_t kReadSize = size_t{1} << 18;

// The threads of every run in the process that check entries at once: one
// per processor. Many runs at once then take turns instead of each starting
// a full set, which would leave the host's own threads (its JavaScript
// thread among them) a small share of the processors.
class ThreadBudget {
 public:
  // Waits for a place; false when `progress` is cancelled first. Waiters
  // sleep until a place is freed or a run is cancelled (wake_all): hundreds
  // of them may wait at once, and none looks again on a timer.
  bool acquire(const Progress& progress) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock,
                [&] { return free_ > 0 || progress.cancelled.load(std::memory_order_relaxed); });
    if (free_ == 0) return false;
    --free_;
    return true;
  }
  // After a run's cancelled flag is set: its waiters give up. The lock is
  // taken so that no waiter is between its look at the flag and its sleep.
  void wake_all() {
    { std::lock_guard lock(mutex_); }
    freed_.notify_all();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }
  // A place if one is free now.
  bool try_acquire() {
    std::lock_guard lock(mutex_);
    if (free_ == 0) return false;
    --free_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned free_ = std::max(2u, std::thread::hardware_concurrency());
};

ThreadBudget& thread_budget() {
  static ThreadBudget* budget = new ThreadBudget();  // never destroyed: threads may outlive exit
  return *budget;
}

// Starts each run's first thread, so that the host's JavaScript thread never
// makes one: with hundreds of threads being made and their stacks mapped at
// once, making one took up to 36 ms there. One thread for the process, made
// with the first run and never ended (runs may outlive exit).
class Launcher {
 public:
  // Queues `start`, which the launcher's thread runs; false when that
  // thread cannot be made.
  bool launch(std::function<void()> start) {
    std::lock_guard lock(mutex_);
    if (!thread_started_) {
      try {
        std::thread([this] { loop(); }).detach();
      } catch (...) {
        return false;
      }
      thread_started_ = true;
    }
    queue_.push_back(std::move(start));
    queued_.notify_one();
    return true;
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return !queue_.empty(); });
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
  bool thread_started_ = false;
};

Launcher& launcher() {
  static Launcher* l = new Launcher();  // never destroyed, as its thread is not
  return *l;
}

}  // namespace

std::string_view path_refusal(std::string_view path) {
  if (path.empty()) return "empty name";
  if (path.find('\0') != std::string_view::npos) return "contains a NUL";
  if (path.front() == '/') return "absolute path";
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty()) return "empty path segment";
    if (segment == "." || segment == "..") return "dot segment";
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

Finding check_entry(int root, const Entry& entry, std::vector<uint8_t>& buffer,
                    Progress& progress) {
  if (const std::string_view why = path_refusal(entry.path); !why.empty()) {
    Finding f = status_only(Status::Refused);
    f.detail = why;
    return f;
  }
  if (progress.cancelled.load(std::memory_order_relaxed)) return status_only(Status::Cancelled);
  return lookup_entry(root, entry, buffer, progress);
}

Run::Run(int root, EntryList entries, unsigned threads, bool list_extra,
         std::function<void()> on_done)
    : root_(root),
      entries_(std::move(entries)),
      thread_count_(std::max(1u, threads)),
      list_extra_(list_extra),
      on_done_(std::move(on_done)) {
  if (thread_count_ > entries_.size()) thread_count_ = std::max<size_t>(1, entries_.size());
}

Run::~Run() {
  cancel();
  join();
  close_root(root_);
}

bool Run::launch() {
  // Everything that grows with the number of entries (the order, the
  // findings, the extra names) is done on the run's own first thread, never
  // on the caller's: that is the host's JavaScript thread. That thread is
  // made by the launcher; the caller only queues the run.
  return launcher().launch([this] {
    std::thread made;
    try {
      made = std::thread([this] { coordinate(); });
    } catch (...) {
      // Said to the caller as the run's end.
      launch_failed_ = true;
      close_root(std::exchange(root_, -1));
      finished_.store(true, std::memory_order_release);
      if (on_done_) on_done_();
    }
    // Under the lock to the end: join() returns, and the run may go, only
    // once this is over.
    std::lock_guard lock(launch_mutex_);
    coordinator_ = std::move(made);
    launched_ = true;
    launched_cv_.notify_all();
  });
}

void Run::cancel() {
  progress_.cancelled.store(true, std::memory_order_relaxed);
  // A run that is over has no thread waiting, and every run is cancelled
  // when dropped: waking the other runs' waiters then is only cost.
  if (!finished_.load(std::memory_order_acquire)) thread_budget().wake_all();
}

void Run::join() {
  std::unique_lock lock(launch_mutex_);
  // A run queued to the launcher is started (or has failed to) soon.
  if (started_) launched_cv_.wait(lock, [&] { return launched_; });
  if (coordinator_.joinable() && coordinator_.get_id() != std::this_thread::get_id()) {
    coordinator_.join();
  }
}

void Run::coordinate() {
  try {
    findings_.resize(entries_.size());
    order_.resize(entries_.size());
    std::iota(order_.begin(), order_.end(), 0u);
    // Largest first: the long hashes start early and the small ones fill in.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](uint32_t a, uint32_t b) { return entries_[a].size > entries_[b].size; });
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      total_bytes_ += e.is_symlink || !e.refusal.empty() ? 0 : e.size;
    }
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    std::vector<Finding>().swap(findings_);
    std::vector<uint32_t>().swap(order_);
  }
  if (!out_of_memory_) {
    // This thread waits for its place; helpers are made only for places free
    // as it goes (work()), so that many runs at once make a few threads
    // each rather than a full set that waits.
    if (thread_budget().acquire(progress_)) work(true);
    for (std::thread& t : helpers_) t.join();
    helpers_.clear();
  }
  if (list_extra_ && !out_of_memory_ && !progress_.cancelled.load(std::memory_order_relaxed)) {
    try {
      find_extra();
    } catch (const std::bad_alloc&) {
      // Said in the report rather than a listing that looks complete.
      extra_.clear();
      unlisted_.clear();
      unlisted_.push_back(UnlistedFolder{"", out_of_memory().detail});
    }
  }
  if (on_findings_) on_findings_();
  // The entries are not needed any more: freed here rather than on the
  // thread that drops the run.
  entries_.clear();
  std::vector<std::string>().swap(known_);
  std::vector<uint32_t>().swap(order_);
  // Nothing looks up anything more. Windows cannot remove a folder while a
  // handle to it is open, so it is closed now, not when the run is dropped.
  close_root(std::exchange(root_, -1));
  finished_.store(true, std::memory_order_release);
  if (on_done_) on_done_();
}

void Run::work(bool coordinating) {
  // Holds a place of the budget from here on (taken by whoever started it).
  struct Release {
    ~Release() { thread_budget().release(); }
  } release;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(kReadSize);
  } catch (const std::bad_alloc&) {
    buffer.clear();
  }
  for (;;) {
    const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= order_.size()) break;
    // A helper for each place free now, while entries are left for it.
    while (coordinating && helpers_.size() + 1 < thread_count_ && i + 1 < order_.size() &&
           !progress_.cancelled.load(std::memory_order_relaxed) && thread_budget().try_acquire()) {
      try {
        helpers_.emplace_back([this] { work(false); });
      } catch (...) {
        // The threads already started do the work.
        thread_budget().release();
        break;
      }
    }
    const uint32_t index = order_[i];
    const Entry& entry = entries_[index];
    if (!entry.refusal.empty()) {
      findings_[index] = status_only(Status::Refused);
      findings_[index].detail = entry.refusal;
      continue;
    }
    if (buffer.empty()) {
      findings_[index] = out_of_memory();
    } else {
      try {
        findings_[index] = check_entry(root_, entry, buffer, progress_);
      } catch (const std::bad_alloc&) {
        findings_[index] = out_of_memory();
      }
    }
    if (findings_[index].status != Status::Cancelled) {
      progress_.files_done.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

void Run::find_extra() {
  TreeListing listing = list_tree(root_, progress_);
  std::unordered_set<std::string_view> held;
  held.reserve(entries_.size() + known_.size());
  for (size_t i = 0; i < entries_.size(); ++i) held.insert(entries_[i].path);
  for (const std::string& name : known_) held.insert(name);
  for (std::string& name : listing.names) {
    if (held.find(name) == held.end()) extra_.push_back(std::move(name));
  }
  std::sort(extra_.begin(), extra_.end());
  unlisted_ = std::move(listing.unlisted);
  std::sort(unlisted_.begin(), unlisted_.end(),
            [](const UnlistedFolder& a, const UnlistedFolder& b) { return a.name < b.name; });
}

}  // namespace vorlen_manifests_parser::verify
