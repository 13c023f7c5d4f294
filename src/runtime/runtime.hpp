// The module's own task runtime for parseManifestAsync: a worker pool for
// parses and a separate pool for blocking file reads. Nothing of the host's
// thread pool is used, so our parses never hold up the host's own file system,
// DNS or crypto work. Host-free: the runtime is tested on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorlen_manifests_parser::runtime {

// A move-only unit of work. Dropping one without running it is how a task is
// cancelled: whatever it owns is released by its destructor.
class Job {
 public:
  Job() = default;
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Job>) explicit Job(F&& f)
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  explicit operator bool() const { return impl_ != nullptr; }
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

// A failure whose message is fixed text; the watcher reports that text as is.
struct FixedFailure {
  const char* text;
};

// What the watcher reports for work that ended by an exception: a
// FixedFailure's own text, anything else "Panic in async function".
std::string_view abnormal_end_text(const std::exception_ptr& failure) noexcept;

struct RuntimeOptions {
  // 0: one per processor this process may run on (its CPU affinity).
  unsigned workers = 0;
  // The backpressure knob: how many calls may be between the start of their
  // read and the end of their settlement at once; later calls wait in a
  // queue, holding nothing but their path. 0: one per worker, at least 2. A read that
  // waits for data (a FIFO nobody writes) gives its place back meanwhile, so
  // stuck reads never hold up later calls.
  unsigned max_calls_in_flight = 0;
  // Reads mostly finish quickly, but one slow file system must not hold every
  // read behind it; threads are started only when no idle one is waiting, and
  // leave again after a quiet spell, so an idle process keeps none of them.
  unsigned max_blocking_threads = 64;
  std::chrono::milliseconds blocking_keep_alive{10'000};
};

class Runtime;
class CallSlot;

namespace detail {
// The count behind the backpressure cap, shared with the places the calls
// hold, so a place returned after shutdown finds it still there.
struct CallGate {
  std::mutex mutex;
  size_t in_flight = 0;
  size_t cap = 1;
  std::deque<std::pair<Job, CallSlot*>> waiting;
  Runtime* runtime = nullptr;  // null once shut down
  std::chrono::steady_clock::time_point last_burst_end{};
};
}  // namespace detail

// One call's place under the cap; destroying it gives the place back and
// starts the next waiting call. Move-only; empty when default-made.
class CallSlot {
 public:
  CallSlot() = default;
  explicit CallSlot(std::shared_ptr<detail::CallGate> gate) : gate_(std::move(gate)) {}
  CallSlot(CallSlot&& other) noexcept : gate_(std::move(other.gate_)) {}
  CallSlot& operator=(CallSlot&& other) noexcept;
  CallSlot(const CallSlot&) = delete;
  CallSlot& operator=(const CallSlot&) = delete;
  ~CallSlot() { release(); }
  void release() noexcept;

 private:
  std::shared_ptr<detail::CallGate> gate_;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Both take `job` only when they queue it. On false (shut down) or a throw
  // it is left with the caller, whose scope then drops it.

  // Queues `job` for a worker.
  bool spawn(Job&& job);

  // Queues `job` for the blocking pool, starting a thread when no idle one is
  // waiting and the cap allows. Throws FixedFailure when the pool has no
  // thread and none can be started.
  bool spawn_blocking(Job&& job);

  // Runs `start` now (on a worker) when fewer calls than the cap are in
  // flight, else queues it; either way `*slot`, which `start` must keep alive
  // (it lives in the task `start` owns), gets the call's place when it
  // starts. False when shut down; `start` then stays with the caller.
  bool admit(Job&& start, CallSlot* slot);

  // The wait of a read on this runtime's blocking pool (io::ReadWait): gives
  // the call's place back while it waits, and gives up at shutdown. On any
  // other thread it waits without bound.
  static bool wait_for_read(void* context, int fd);

  // Drops every job that has not started, abandons reads that wait for
  // data, waits for the running jobs and joins both pools. Must not be
  // called from one of the runtime's threads.
  void shutdown();

  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }
  size_t call_cap() const { return gate_->cap; }
  // Calls admitted and not yet settled, less the reads waiting for data.
  size_t calls_in_flight();
  // Blocking-pool threads currently alive.
  size_t blocking_thread_count();

 private:
  void worker_loop();
  void blocking_loop(std::list<std::thread>::iterator self);

  std::mutex worker_mutex_;
  std::condition_variable worker_wake_;
  std::deque<Job> worker_queue_;
  bool workers_stopping_ = false;
  std::vector<std::thread> workers_;

  std::mutex blocking_mutex_;
  std::condition_variable blocking_wake_;
  std::deque<Job> blocking_queue_;
  bool blocking_stopping_ = false;
  size_t blocking_idle_ = 0;
  unsigned max_blocking_;
  std::chrono::milliseconds keep_alive_;
  std::list<std::thread> blocking_threads_;
  // Threads that left after their keep-alive; joined by the next start or by
  // shutdown, since a thread cannot join itself.
  std::vector<std::thread> blocking_exited_;
  // Pool threads waiting for a file's data; they do not count against the
  // cap, so they never keep new reads from starting.
  size_t blocking_parked_ = 0;
  // Readable once shutdown begins: every waiting read sees it and gives up.
  int cancel_read_ = -1;
  int cancel_write_ = -1;

  std::shared_ptr<detail::CallGate> gate_;
};

// Processors this process may run on; at least 1.
unsigned available_processors();

// Called on a runtime thread when a burst of calls is over (no call in
// flight or waiting), at most four times a second; set at registration.
void set_burst_end_hook(void (*hook)());

// Work that reads on the blocking pool, then finishes on a worker. The task
// object travels through the stages; a stage dropped by shutdown destroys it
// and nothing more of it runs.
template <class T>
class ReadThenFinish {
 public:
  virtual ~ReadThenFinish() = default;
  // On a blocking-pool thread.
  virtual T read() = 0;
  // On a worker, with what `read` gave, or nothing when it ended by an exception.
  virtual void finish(std::optional<T> value) = 0;
  // On a runtime thread: starting the read or `finish` ended by an exception.
  virtual void abnormal_end(std::string_view text) = 0;

  // The call's place under the cap, given when the call is admitted. The
  // task hands it on with its outcome, so the place is held until the
  // outcome is settled, or returned when the task is dropped.
  CallSlot slot;
};

namespace detail {

template <class T>
void report_abnormal_end(ReadThenFinish<T>& task) noexcept {
  const std::string_view text = abnormal_end_text(std::current_exception());
  try {
    task.abnormal_end(text);
  } catch (...) {
    // Nothing is left to tell; the task is dropped.
  }
}

// Each stage builds the next job from a named lambda first: if making or
// queueing the job fails, the task is still alive (in the lambda or in the
// job) and can be reported, and is dropped when the stage returns.
template <class T>
void finish_stage(std::unique_ptr<ReadThenFinish<T>> task, std::optional<T> value) {
  try {
    task->finish(std::move(value));
  } catch (...) {
    report_abnormal_end(*task);
  }
}

template <class T>
void read_stage(Runtime* rt, std::unique_ptr<ReadThenFinish<T>> task) {
  std::optional<T> value;
  try {
    value.emplace(task->read());
  } catch (...) {
    // The read ended without a result; `finish` is told so.
  }
  ReadThenFinish<T>& watched = *task;
  auto body = [task = std::move(task), value = std::move(value)]() mutable {
    finish_stage(std::move(task), std::move(value));
  };
  Job next;
  try {
    next = Job(std::move(body));
    rt->spawn(std::move(next));
  } catch (...) {
    report_abnormal_end(watched);
  }
}

template <class T>
void start_stage(Runtime* rt, std::unique_ptr<ReadThenFinish<T>> task) {
  ReadThenFinish<T>& watched = *task;
  auto body = [rt, task = std::move(task)]() mutable { read_stage(rt, std::move(task)); };
  Job next;
  try {
    next = Job(std::move(body));
    rt->spawn_blocking(std::move(next));
  } catch (...) {
    report_abnormal_end(watched);
  }
}

}  // namespace detail

// Admits `task` under the cap, then starts it on a worker; the worker hands
// the read to the blocking pool and is free again while it runs. False when
// the runtime is shut down.
template <class T>
bool spawn_read_then_finish(Runtime& runtime, std::unique_ptr<ReadThenFinish<T>> task) {
  Runtime* rt = &runtime;
  CallSlot* slot = &task->slot;
  return runtime.admit(
      Job([rt, task = std::move(task)]() mutable { detail::start_stage(rt, std::move(task)); }),
      slot);
}

// The process's runtime, started when nobody holds one: every holder shares
// it, and the last one to let go shuts it down, so a later call starts a
// fresh one. Ends the process if it cannot start one. The last holder must
// not be one of the runtime's own threads.
std::shared_ptr<Runtime> shared_runtime();

}  // namespace vorlen_manifests_parser::runtime
