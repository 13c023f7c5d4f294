#include "binding/buffer_release.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wait.hpp"
#include "support/buffer_pool.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// One thread of its own, there only while a release is due: it waits out the
// quiet spell after the last use, runs a release the end of a burst asks for
// at once, and frees the records handed to it meanwhile.
class BufferRelease {
 public:
  static BufferRelease& get() {
    static auto* release = new BufferRelease;  // never destroyed: its thread may outlive exit
    return *release;
  }

  void used(Manifest* done) {
    std::unique_lock lock(mutex_);
    last_use_ = std::chrono::steady_clock::now();
    quiet_due_ = true;
    try {
      start_locked();
      if (done != nullptr) {
        doomed_.push_back(std::move(*done));
        wake_.notify_one();
      }
    } catch (const std::exception&) {
      // No thread for the wait (or no room to queue): nothing is kept.
      quiet_due_ = false;
      lock.unlock();
      release();
    }
  }

  void burst_over() {
    std::unique_lock lock(mutex_);
    burst_due_ = true;
    try {
      start_locked();
      wake_.notify_one();
    } catch (const std::exception&) {
      burst_due_ = false;
      lock.unlock();
      release();
    }
  }

 private:
  static constexpr std::chrono::milliseconds kQuietSpell{1000};

  void start_locked() {
    if (running_) return;
    std::thread([this] { run(); }).detach();
    running_ = true;
  }

  // The only place the pools are emptied. A conversion that took a buffer
  // meanwhile owns it; only kept ones go.
  static void release() {
    support::release_pooled_buffers();
    platform::return_free_memory();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!doomed_.empty()) {
        std::vector<Manifest> freed;
        freed.swap(doomed_);
        lock.unlock();
        freed.clear();
        lock.lock();
        continue;
      }
      const auto until = last_use_ + kQuietSpell;
      const bool quiet_over = quiet_due_ && std::chrono::steady_clock::now() >= until;
      if (burst_due_ || quiet_over) {
        burst_due_ = false;
        if (quiet_over) quiet_due_ = false;
        lock.unlock();
        release();
        lock.lock();
        continue;
      }
      if (!quiet_due_) break;
      wake_.wait_until(lock, until);
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point last_use_{};
  std::vector<Manifest> doomed_;
  bool running_ = false;
  bool quiet_due_ = false;  // a release once the quiet spell after last_use_ passes
  bool burst_due_ = false;  // a release now
};

}  // namespace

void buffers_used(Manifest* done) {
  BufferRelease::get().used(done);
}

void buffers_burst_over() {
  BufferRelease::get().burst_over();
}

}  // namespace vorlen_manifests_parser::binding
