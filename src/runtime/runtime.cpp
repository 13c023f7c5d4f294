#include "runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace vorlen_manifests_parser::runtime {

namespace {
// Takes the job at the front of `queue` and runs it without the lock; its
// captures are destroyed before the lock is taken again. Stages catch their
// own failures; nothing may end a pool thread.
void run_front(std::deque<Job>& queue, std::unique_lock<std::mutex>& lock) {
  Job job = std::move(queue.front());
  queue.pop_front();
  lock.unlock();
  try {
    job();
  } catch (...) {
  }
  job = Job();
  lock.lock();
}
}  // namespace

std::string_view abnormal_end_text(const std::exception_ptr& failure) noexcept {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const FixedFailure& fixed) {
      if (fixed.text != nullptr) return fixed.text;
    } catch (...) {
    }
  }
  return "Panic in async function";
}

Runtime::Runtime(RuntimeOptions options)
    : max_blocking_(options.max_blocking_threads), keep_alive_(options.blocking_keep_alive) {
  unsigned n = options.workers;
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(n);
  try {
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() {
  shutdown();
}

bool Runtime::spawn(Job&& job) {
  {
    std::lock_guard lock(worker_mutex_);
    if (workers_stopping_) return false;
    worker_queue_.push_back(std::move(job));
  }
  worker_wake_.notify_one();
  return true;
}

void Runtime::worker_loop() {
  std::unique_lock lock(worker_mutex_);
  for (;;) {
    worker_wake_.wait(lock, [this] { return workers_stopping_ || !worker_queue_.empty(); });
    if (workers_stopping_) return;
    run_front(worker_queue_, lock);
  }
}

bool Runtime::spawn_blocking(Job&& job) {
  std::vector<std::thread> exited;
  bool no_thread = false;
  {
    std::lock_guard lock(blocking_mutex_);
    if (blocking_stopping_) return false;
    exited.swap(blocking_exited_);
    blocking_queue_.push_back(std::move(job));
    // Every queued job beyond the idle threads asks for one more thread.
    if (blocking_queue_.size() > blocking_idle_ && blocking_threads_.size() < max_blocking_) {
      try {
        auto self = blocking_threads_.emplace(blocking_threads_.end());
        try {
          *self = std::thread([this, self] { blocking_loop(self); });
        } catch (...) {
          blocking_threads_.erase(self);
          throw;
        }
      } catch (...) {
        // With some thread alive the job waits for it; with none it would
        // never run, so it goes back to the caller.
        no_thread = blocking_threads_.empty();
      }
    }
    if (no_thread || blocking_threads_.empty()) {
      job = std::move(blocking_queue_.back());
      blocking_queue_.pop_back();
      no_thread = true;
    }
  }
  for (std::thread& t : exited) t.join();
  if (no_thread) throw FixedFailure{"failed to start a thread for the blocking file read"};
  blocking_wake_.notify_one();
  return true;
}

void Runtime::blocking_loop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(blocking_mutex_);
  for (;;) {
    while (blocking_queue_.empty() && !blocking_stopping_) {
      ++blocking_idle_;
      const bool woken = blocking_wake_.wait_for(
          lock, keep_alive_, [this] { return blocking_stopping_ || !blocking_queue_.empty(); });
      --blocking_idle_;
      if (!woken) {
        // Quiet for the whole keep-alive: leave, and let someone else join us.
        blocking_exited_.push_back(std::move(*self));
        blocking_threads_.erase(self);
        return;
      }
    }
    if (blocking_stopping_) return;
    run_front(blocking_queue_, lock);
  }
}

size_t Runtime::blocking_thread_count() {
  std::lock_guard lock(blocking_mutex_);
  return blocking_threads_.size();
}

void Runtime::shutdown() {
  // Workers first: a running worker job may still queue a read, which the
  // blocking pool then drops.
  std::deque<Job> dropped;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(worker_mutex_);
    workers_stopping_ = true;
    dropped.swap(worker_queue_);
    workers.swap(workers_);
  }
  worker_wake_.notify_all();
  dropped.clear();
  for (std::thread& t : workers) t.join();

  std::vector<std::thread> blocking;
  {
    std::lock_guard lock(blocking_mutex_);
    blocking_stopping_ = true;
    dropped.swap(blocking_queue_);
    for (std::thread& t : blocking_threads_) blocking.push_back(std::move(t));
    blocking_threads_.clear();
    for (std::thread& t : blocking_exited_) blocking.push_back(std::move(t));
    blocking_exited_.clear();
  }
  blocking_wake_.notify_all();
  dropped.clear();
  for (std::thread& t : blocking) t.join();
  // Reads that were running have queued nothing: the workers were stopped.
}

std::shared_ptr<Runtime> shared_runtime() {
  // Never destroyed: at process exit nothing may run after them.
  static auto* mutex = new std::mutex;
  static auto* current = new std::weak_ptr<Runtime>;
  std::lock_guard lock(*mutex);
  if (std::shared_ptr<Runtime> running = current->lock()) return running;
  std::shared_ptr<Runtime> fresh;
  try {
    fresh.reset(new Runtime());
  } catch (...) {
    std::fputs("vorlen_manifests_parser: cannot start the asynchronous runtime\n", stderr);
    std::abort();
  }
  *current = fresh;
  return fresh;
}

}  // namespace vorlen_manifests_parser::runtime
