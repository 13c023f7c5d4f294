#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/cpu.hpp"
#include "platform/wait.hpp"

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

// The blocking-pool runtime of the calling thread, for wait_for_read.
thread_local Runtime* t_blocking_runtime = nullptr;

}  // namespace

unsigned available_processors() {
  return platform::available_cpus();
}

namespace {
std::atomic<void (*)()> g_burst_end_hook{nullptr};
}  // namespace

void set_burst_end_hook(void (*hook)()) {
  g_burst_end_hook.store(hook);
}

// ---- the cap on calls in flight ----------------------------------------------

namespace {

// Starts waiting calls while there is room. Called with the gate's lock held;
// returns the jobs the runtime refused (shut down), to be dropped unlocked.
std::vector<Job> start_waiting(detail::CallGate& gate,
                               const std::shared_ptr<detail::CallGate>& self) {
  std::vector<Job> refused;
  while (!gate.waiting.empty() && gate.in_flight < gate.cap) {
    auto [job, slot] = std::move(gate.waiting.front());
    gate.waiting.pop_front();
    ++gate.in_flight;
    *slot = CallSlot(self);
    if (gate.runtime == nullptr || !gate.runtime->spawn(std::move(job))) {
      // The slot lives in the job's task: released with it, below.
      --gate.in_flight;
      *slot = CallSlot();
      refused.push_back(std::move(job));
    }
  }
  return refused;
}

}  // namespace

CallSlot& CallSlot::operator=(CallSlot&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

void CallSlot::release() noexcept {
  std::shared_ptr<detail::CallGate> gate = std::move(gate_);
  if (!gate) return;
  std::vector<Job> refused;
  bool idle = false;
  {
    std::lock_guard lock(gate->mutex);
    if (gate->in_flight > 0) --gate->in_flight;
    try {
      refused = start_waiting(*gate, gate);
    } catch (...) {
    }
    const auto now = std::chrono::steady_clock::now();
    idle = gate->in_flight == 0 && gate->waiting.empty() && gate->runtime != nullptr &&
           now - gate->last_burst_end > std::chrono::milliseconds(250);
    // A burst is over: the hook hands back what its results took natively.
    // At most four times a second, so a loop of small calls does not pay for
    // it each time.
    if (idle) gate->last_burst_end = now;
  }
  if (idle) {
    try {
      if (void (*hook)() = g_burst_end_hook.load()) hook();
    } catch (...) {
      // Nothing is handed back this time; the next burst's end tries again.
    }
  }
}

bool Runtime::admit(Job&& start, CallSlot* slot) {
  std::lock_guard lock(gate_->mutex);
  if (gate_->runtime == nullptr) return false;
  if (gate_->in_flight < gate_->cap) {
    ++gate_->in_flight;
    *slot = CallSlot(gate_);
    if (spawn(std::move(start))) return true;
    --gate_->in_flight;
    *slot = CallSlot();
    return false;
  }
  gate_->waiting.emplace_back(std::move(start), slot);
  return true;
}

size_t Runtime::calls_in_flight() {
  std::lock_guard lock(gate_->mutex);
  return gate_->in_flight;
}

bool Runtime::wait_for_read(void*, int fd) {
  Runtime* rt = t_blocking_runtime;
  if (rt == nullptr) return platform::poll_readable(fd, -1);
  std::vector<Job> refused;
  {
    // The waiting read's place goes to the next call, and its pool thread
    // stops counting against the pool's cap.
    std::lock_guard lock(rt->gate_->mutex);
    if (rt->gate_->in_flight > 0) --rt->gate_->in_flight;
    refused = start_waiting(*rt->gate_, rt->gate_);
  }
  refused.clear();
  {
    std::lock_guard lock(rt->blocking_mutex_);
    ++rt->blocking_parked_;
    // Reads queued behind this one get a thread of their own.
    if (!rt->blocking_stopping_ && rt->blocking_queue_.size() > rt->blocking_idle_ &&
        rt->blocking_threads_.size() - rt->blocking_parked_ < rt->max_blocking_) {
      try {
        auto self = rt->blocking_threads_.emplace(rt->blocking_threads_.end());
        try {
          *self = std::thread([rt, self] { rt->blocking_loop(self); });
        } catch (...) {
          rt->blocking_threads_.erase(self);
        }
      } catch (...) {
      }
    }
  }
  const bool ready = platform::poll_readable(fd, rt->cancel_read_);
  {
    std::lock_guard lock(rt->blocking_mutex_);
    --rt->blocking_parked_;
  }
  {
    // Back in flight, above the cap if need be: it holds its bytes already.
    std::lock_guard lock(rt->gate_->mutex);
    ++rt->gate_->in_flight;
  }
  return ready;
}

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
    : max_blocking_(options.max_blocking_threads),
      keep_alive_(options.blocking_keep_alive),
      gate_(std::make_shared<detail::CallGate>()) {
  unsigned n = options.workers;
  if (n == 0) n = available_processors();
  gate_->cap = options.max_calls_in_flight != 0 ? options.max_calls_in_flight : std::max(2u, n);
  gate_->runtime = this;
  // Without the pipe a waiting read cannot be abandoned, only waited for.
  platform::make_cancel_pipe(cancel_read_, cancel_write_);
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
    if (blocking_queue_.size() > blocking_idle_ &&
        blocking_threads_.size() - blocking_parked_ < max_blocking_) {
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
  t_blocking_runtime = this;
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
  // Calls waiting for a place are dropped, and places returned later find
  // no runtime to start anything on.
  std::deque<std::pair<Job, CallSlot*>> never_started;
  {
    std::lock_guard lock(gate_->mutex);
    gate_->runtime = nullptr;
    never_started.swap(gate_->waiting);
  }
  never_started.clear();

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
  // Reads waiting for data give up now, so no join below waits on a FIFO
  // that nobody will ever write.
  platform::signal_cancel(cancel_write_);
  dropped.clear();
  for (std::thread& t : blocking) t.join();
  // Reads that were running have queued nothing: the workers were stopped.
  platform::close_fd(cancel_write_);
  platform::close_fd(cancel_read_);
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
