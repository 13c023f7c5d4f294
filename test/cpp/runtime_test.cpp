// The asynchronous runtime on its own, without a host: the pools, the
// read-then-finish stages, their failure reports and shutdown.
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace vmp = vorlen_manifests_parser::runtime;
using namespace std::chrono_literals;

namespace {

// What happened to one task, filled from the runtime's threads.
struct Trace {
  // Guards the plain fields below while the runtime's threads fill them. Tests read those fields
  // without it, but only once the task is known to be destroyed.
  std::mutex m;
  std::thread::id read_thread, finish_thread;
  std::optional<int> finished_with;
  bool finish_called = false;
  std::vector<std::string> abnormal;
  bool destroyed = false;
  std::promise<void> done;  // set when the task is destroyed
};

// Picks the stage at which a TracedTask fails. The two finish variants differ in the type thrown:
// the text of a std::runtime_error is expected to be replaced, that of a FixedFailure to come
// through unchanged.
enum class Fail { None, ReadThrows, FinishThrows, FinishThrowsFixed };

// Records into a Trace which thread ran each stage, what finish received and how the task ended.
// It holds the Trace by reference, so the Trace must outlive the task.
class TracedTask final : public vmp::ReadThenFinish<int> {
 public:
  TracedTask(Trace& t, Fail fail, std::function<void()> before_read = {})
      : t_(t), fail_(fail), before_read_(std::move(before_read)) {}
  ~TracedTask() override {
    {
      std::lock_guard lock(t_.m);
      t_.destroyed = true;
    }
    // Signalled after the guard above has been released: the woken test may destroy the Trace, and
    // a guard still held would then unlock a dead mutex.
    t_.done.set_value();
  }
  int read() override {
    // Runs before the lock is taken because the hook may block until the test lets it go.
    if (before_read_) before_read_();
    std::lock_guard lock(t_.m);
    t_.read_thread = std::this_thread::get_id();
    if (fail_ == Fail::ReadThrows) throw std::runtime_error("disk on fire");
    return 7;
  }
  void finish(std::optional<int> value) override {
    {
      std::lock_guard lock(t_.m);
      t_.finish_thread = std::this_thread::get_id();
      t_.finish_called = true;
      t_.finished_with = value;
    }
    // Thrown only after the call has been recorded, so a test sees both that finish ran with its
    // value and that it failed.
    if (fail_ == Fail::FinishThrows) throw std::runtime_error("details that must not leak");
    if (fail_ == Fail::FinishThrowsFixed) throw vmp::FixedFailure{"a fixed text"};
  }
  void abnormal_end(std::string_view text) override {
    std::lock_guard lock(t_.m);
    t_.abnormal.emplace_back(text);
  }

 private:
  Trace& t_;
  Fail fail_;
  std::function<void()> before_read_;
};

// Call this once per Trace, since a promise hands out its future only once. A timeout fails the
// test but returns only from this helper; the caller carries on.
void wait_destroyed(Trace& t) {
  ASSERT_EQ(t.done.get_future().wait_for(10s), std::future_status::ready);
}

// Collects the thread ids of all workers by making them meet. With 4 workers, 4 jobs are queued
// and each blocks its worker until the fourth arrives, so no worker can take two. The wait has no
// time limit, so every worker must be able to become free.
std::set<std::thread::id> worker_ids(vmp::Runtime& rt) {
  struct Meeting {
    std::mutex m;
    std::condition_variable cv;
    std::set<std::thread::id> ids;
    unsigned arrived = 0;
  };
  // Shared: the last job may still be leaving after we have returned.
  auto meeting = std::make_shared<Meeting>();
  const unsigned n = rt.worker_count();
  // Every job waits for all the others, so each worker takes exactly one.
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_TRUE(rt.spawn(vmp::Job([meeting, n] {
      std::unique_lock lock(meeting->m);
      meeting->ids.insert(std::this_thread::get_id());
      ++meeting->arrived;
      // Wakes the caller as well as the other jobs, as they share one condition variable and one
      // predicate.
      meeting->cv.notify_all();
      meeting->cv.wait(lock, [&] { return meeting->arrived == n; });
    })));
  }
  std::unique_lock lock(meeting->m);
  meeting->cv.wait(lock, [&] { return meeting->arrived == n; });
  return meeting->ids;
}

TEST(AbnormalEndText, FixedTextIsKeptAnythingElseIsAPanic) {
  // Throws its argument with its own static type and asks for the text inside the handler, where
  // std::current_exception() is set. The text is copied into a string before the handler ends.
  auto text_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return std::string(vmp::abnormal_end_text(std::current_exception()));
    }
  };
  EXPECT_EQ(text_of(vmp::FixedFailure{"no thread for you"}), "no thread for you");
  EXPECT_EQ(text_of(std::runtime_error("formatted 42")), "Panic in async function");
  EXPECT_EQ(text_of(42), "Panic in async function");
  // A null exception_ptr has nothing to rethrow and must still give the general text.
  EXPECT_EQ(vmp::abnormal_end_text(nullptr), "Panic in async function");
}

TEST(Runtime, DefaultWorkerCountIsOnePerProcessorAtLeastOne) {
  vmp::Runtime rt;
  EXPECT_EQ(rt.worker_count(), vmp::available_processors());
  EXPECT_EQ(worker_ids(rt).size(), rt.worker_count());
  // The default cap follows the worker count but does not drop below two: 1 worker gives 2, 8
  // workers give 8.
  EXPECT_EQ(rt.call_cap(), std::max(2u, rt.worker_count()));
}

#ifdef _WIN32
TEST(Runtime, WorkerCountFollowsTheCpuAffinity) {
  DWORD_PTR saved = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &saved, &system));
  // Negating in two's complement leaves only the lowest set bit in common: for a mask of 1100,
  // ~saved + 1 ends in 0100, and the AND gives 0100.
  const DWORD_PTR one = saved & (~saved + 1);  // the lowest processor we may use
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), one));
  const unsigned seen = vmp::available_processors();
  unsigned workers = 0;
  {
    vmp::Runtime rt;
    workers = rt.worker_count();
  }
  // Restored before the results are compared, because the mask applies to the whole process and
  // other tests count processors too.
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), saved));
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(workers, 1u);
}
#else
TEST(Runtime, WorkerCountFollowsTheCpuAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  // Processor 0 may itself be outside the allowed set, so the first permitted one is searched for.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // Pid 0 means the calling thread. Threads it creates inherit its mask, so those the runtime
  // starts from here are confined as well.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned seen = vmp::available_processors();
  unsigned workers = 0;
  {
    vmp::Runtime rt;
    workers = rt.worker_count();
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(workers, 1u);
}
#endif

// A task whose outcome, with its place under the cap, goes to `held` as a
// settlement would; dropping the held places lets waiting calls start.
struct Held {
  std::mutex m;
  std::condition_variable cv;
  std::vector<vmp::CallSlot> slots;
  int finished = 0;
  // Returns the count actually reached, also after a timeout, so the caller's equality check
  // catches both too few and too many finishes.
  size_t wait_for(int n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, 10s, [&] { return finished >= n; });
    return static_cast<size_t>(finished);
  }
};

class HoldingTask final : public vmp::ReadThenFinish<int> {
 public:
  // A negative descriptor means that read returns at once, without waiting for data.
  explicit HoldingTask(Held& h, int wait_fd = -1) : h_(h), wait_fd_(wait_fd) {}
  int read() override {
    if (wait_fd_ >= 0) return vmp::Runtime::wait_for_read(nullptr, wait_fd_) ? 1 : 0;
    return 1;
  }
  void finish(std::optional<int> value) override {
    std::lock_guard lock(h_.m);
    // Moving the place out of the task keeps it occupied after the task is gone, until the test
    // drops it from `slots`.
    h_.slots.push_back(std::move(slot));
    // A good read adds 1; a missing result or a 0 adds 100. One bad read among five therefore
    // gives 104 and cannot pass for a correct count.
    h_.finished += value.value_or(0) == 1 ? 1 : 100;
    h_.cv.notify_all();
  }
  void abnormal_end(std::string_view) override {}

 private:
  Held& h_;
  int wait_fd_;
};

TEST(Runtime, CallsBeyondTheCapWaitUntilAPlaceIsReturned) {
  vmp::Runtime rt({.workers = 2, .max_calls_in_flight = 2});
  Held h;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(vmp::spawn_read_then_finish<int>(rt, std::make_unique<HoldingTask>(h)));
  }
  EXPECT_EQ(h.wait_for(2), 2u);
  // A call that wrongly starts can only be noticed by giving it time to run.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(h.finished, 2) << "a third call ran while two places were held";
  // The three calls still waiting are not counted as in flight.
  EXPECT_EQ(rt.calls_in_flight(), 2u);
  {
    std::lock_guard lock(h.m);
    // Giving back one place lets exactly one more call run. It puts its own place into `slots`, so
    // two are held again, and clearing them below admits the last two.
    h.slots.erase(h.slots.begin());
  }
  EXPECT_EQ(h.wait_for(3), 3u);
  {
    std::lock_guard lock(h.m);
    h.slots.clear();
  }
  EXPECT_EQ(h.wait_for(5), 5u);
  {
    std::lock_guard lock(h.m);
    h.slots.clear();
  }
  EXPECT_EQ(rt.calls_in_flight(), 0u);
}

TEST(Runtime, AReadWaitingForDataHoldsNoPlaceAndGivesUpAtShutdown) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reads block in the read itself: no wait to give up";
#else
  // The write end stays open and unused, so the read end neither gets data nor reports end of file
  // while the test runs.
  int never_written[2];
  ASSERT_EQ(::pipe(never_written), 0);
  Held h;
  // With every limit at 1, a waiting read that kept its place or its thread would stop the second
  // task from finishing.
  auto rt = std::make_unique<vmp::Runtime>(
      vmp::RuntimeOptions{.workers = 1, .max_calls_in_flight = 1, .max_blocking_threads = 1});
  ASSERT_TRUE(
      vmp::spawn_read_then_finish<int>(*rt, std::make_unique<HoldingTask>(h, never_written[0])));
  // Neither the one place nor the one pool thread is kept by the waiting read.
  ASSERT_TRUE(vmp::spawn_read_then_finish<int>(*rt, std::make_unique<HoldingTask>(h)));
  EXPECT_EQ(h.wait_for(1), 1u);
  {
    std::lock_guard lock(h.m);
    h.slots.clear();
  }
  const auto t0 = std::chrono::steady_clock::now();
  rt->shutdown();
  // No data ever arrives, so shutdown itself has to end the wait; the limit is generous to allow
  // for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(h.finished, 1) << "the abandoned read's finish must not run";
  // Destroyed before the pipe is closed, so that the runtime is done with the descriptor before
  // its number can be reused.
  rt.reset();
  ::close(never_written[0]);
  ::close(never_written[1]);
#endif
}

TEST(Runtime, ReadsOnTheBlockingPoolAndFinishesOnAWorker) {
  vmp::Runtime rt({.workers = 2});
  // Gathered before the task is spawned, so that the recorded thread ids can be looked up in a
  // complete set of workers.
  const std::set<std::thread::id> workers = worker_ids(rt);
  Trace t;
  ASSERT_TRUE(vmp::spawn_read_then_finish<int>(rt, std::make_unique<TracedTask>(t, Fail::None)));
  wait_destroyed(t);
  EXPECT_EQ(t.finished_with, 7);
  EXPECT_TRUE(t.abnormal.empty());
  EXPECT_EQ(workers.count(t.read_thread), 0u);
  EXPECT_NE(t.read_thread, std::this_thread::get_id());
  EXPECT_EQ(workers.count(t.finish_thread), 1u);
}

TEST(Runtime, FailuresOfEachStage) {
  struct Case {
    const char* name;
    Fail fail;
    unsigned max_blocking;
    bool finish_called;
    std::optional<int> finished_with;
    std::vector<std::string> abnormal;
  };
  const Case cases[] = {
      // A read that ends by an exception is not an abnormal end of the task:
      // finish learns there is no result and reports it itself.
      {"read throws", Fail::ReadThrows, 4, true, std::nullopt, {}},
      {"finish throws", Fail::FinishThrows, 4, true, 7, {"Panic in async function"}},
      {"finish throws a fixed text", Fail::FinishThrowsFixed, 4, true, 7, {"a fixed text"}},
      {"no blocking thread can start",
       Fail::None,
       0,
       false,
       std::nullopt,
       {"failed to start a thread for the blocking file read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vmp::Runtime rt({.workers = 1, .max_blocking_threads = c.max_blocking});
    Trace t;
    // Spawning succeeds even where no blocking thread can start: that failure arrives through
    // abnormal_end and not through the return value.
    ASSERT_TRUE(vmp::spawn_read_then_finish<int>(rt, std::make_unique<TracedTask>(t, c.fail)));
    wait_destroyed(t);
    EXPECT_EQ(t.finish_called, c.finish_called);
    EXPECT_EQ(t.finished_with, c.finished_with);
    // Compares the whole list, so a second report of the same failure would also be caught.
    EXPECT_EQ(t.abnormal, c.abnormal);
  }
}

TEST(Runtime, AWorkerIsFreeWhileItsReadBlocks) {
  vmp::Runtime rt({.workers = 1});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> read_started;
  Trace t;
  ASSERT_TRUE(vmp::spawn_read_then_finish<int>(rt, std::make_unique<TracedTask>(t, Fail::None, [&] {
                                                 read_started.set_value();
                                                 released.wait();
                                               })));
  // Makes sure the read is already under way; otherwise the probe job could simply run ahead of
  // it.
  read_started.get_future().wait();
  // The only worker runs other work while the read is still held.
  std::promise<void> ran;
  ASSERT_TRUE(rt.spawn(vmp::Job([&] { ran.set_value(); })));
  // If the read occupied the only worker, this would time out, because the read is released only
  // afterwards.
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
  wait_destroyed(t);
  EXPECT_EQ(t.finished_with, 7);
}

TEST(Runtime, BlockingPoolGrowsToItsCapAndShrinksWhenIdle) {
  vmp::Runtime rt({.workers = 1, .max_blocking_threads = 3, .blocking_keep_alive = 50ms});
  std::promise<void> release;
  // Shared because several jobs wait for the one release.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0}, ran{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(rt.spawn_blocking(vmp::Job([&] {
      ++running;
      released.wait();
      ++ran;
    })));
  }
  // Polls for up to about a second until three jobs have started. The other two must stay queued,
  // as all three permitted threads are blocked.
  for (int i = 0; i < 1000 && running < 3; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(running.load(), 3);
  EXPECT_EQ(rt.blocking_thread_count(), 3u);
  release.set_value();
  // Once released, the threads also take the two queued jobs, then sit idle for the 50 ms
  // keep-alive and leave. The poll allows about two seconds for that.
  for (int i = 0; i < 2000 && rt.blocking_thread_count() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), 5);
  EXPECT_EQ(rt.blocking_thread_count(), 0u);
  // And it comes back on demand.
  std::promise<void> again;
  // The count has just reached zero, so this job needs a newly started thread.
  ASSERT_TRUE(rt.spawn_blocking(vmp::Job([&] { again.set_value(); })));
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Runtime, ShutdownDropsQueuedTasksAndRefusesNewOnes) {
  auto rt = std::make_unique<vmp::Runtime>(vmp::RuntimeOptions{.workers = 1});
  // Hold the only worker so that every task below stays queued.
  std::promise<void> release;
  std::promise<void> holding;
  ASSERT_TRUE(rt->spawn(vmp::Job([&] {
    holding.set_value();
    release.get_future().wait();
  })));
  // Without this wait the tasks below could be queued before the worker is known to be held.
  holding.get_future().wait();
  // Each Trace is allocated separately because the tasks refer to it, and a growing vector would
  // otherwise have to move its elements, which a mutex does not allow.
  std::vector<std::unique_ptr<Trace>> traces;
  for (int i = 0; i < 100; ++i) {
    traces.push_back(std::make_unique<Trace>());
    ASSERT_TRUE(vmp::spawn_read_then_finish<int>(
        *rt, std::make_unique<TracedTask>(*traces.back(), Fail::None)));
  }
  // The release comes from a second thread because this one is inside shutdown() while the worker
  // is still held. The delay lets shutdown begin first; a worker released earlier could start on
  // the queued tasks.
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release.set_value();
  });
  rt->shutdown();
  releaser.join();
  // A dropped task is destroyed silently: neither finish nor abnormal_end is called on it.
  for (auto& t : traces) {
    EXPECT_TRUE(t->destroyed);
    EXPECT_FALSE(t->finish_called);
    EXPECT_TRUE(t->abnormal.empty());
  }
  bool job_ran = false;
  vmp::Job job([&] { job_ran = true; });
  // std::move only offers the job. A refusing spawn must leave it intact, which is why the same
  // job can be offered to spawn_blocking next.
  EXPECT_FALSE(rt->spawn(std::move(job)));
  EXPECT_TRUE(job) << "a refused job stays with the caller";
  EXPECT_FALSE(rt->spawn_blocking(std::move(job)));
  EXPECT_TRUE(job);
  EXPECT_FALSE(job_ran);
  rt.reset();  // a second shutdown is harmless
}

TEST(Runtime, ShutdownWaitsForARunningReadAndDropsItsFinish) {
  vmp::Runtime rt({.workers = 1});
  std::promise<void> read_started;
  Trace t;
  ASSERT_TRUE(vmp::spawn_read_then_finish<int>(rt, std::make_unique<TracedTask>(t, Fail::None, [&] {
                                                 read_started.set_value();
                                                 // Keeps the read running while shutdown() begins on
                                                 // the test's thread.
                                                 std::this_thread::sleep_for(50ms);
                                               })));
  read_started.get_future().wait();
  rt.shutdown();
  // Checked without waiting: by the time shutdown() returns, the read has ended and its task must
  // be gone.
  EXPECT_TRUE(t.destroyed);
  EXPECT_FALSE(t.finish_called);
}

TEST(SharedRuntime, OneWhileAnyoneHoldsItAndAFreshOneAfterTheLastLetsGo) {
  std::shared_ptr<vmp::Runtime> first = vmp::shared_runtime();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(vmp::shared_runtime(), first) << "a second holder shares the running runtime";
  std::shared_ptr<vmp::Runtime> second = vmp::shared_runtime();
  std::promise<void> ran;
  EXPECT_TRUE(first->spawn(vmp::Job([&] { ran.set_value(); })));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);

  // Letting go of one holder leaves it running for the other.
  std::weak_ptr<vmp::Runtime> seen = first;
  first.reset();
  ASSERT_FALSE(seen.expired());
  std::promise<void> still;
  EXPECT_TRUE(second->spawn(vmp::Job([&] { still.set_value(); })));
  EXPECT_EQ(still.get_future().wait_for(10s), std::future_status::ready);

  // The last one shuts it down; the next call starts afresh.
  second.reset();
  // Expiry here shows that shared_runtime() keeps no owning pointer of its own; one would hold the
  // runtime alive after the last user.
  EXPECT_TRUE(seen.expired());
  std::shared_ptr<vmp::Runtime> fresh = vmp::shared_runtime();
  ASSERT_NE(fresh, nullptr);
  std::promise<void> again;
  EXPECT_TRUE(fresh->spawn(vmp::Job([&] { again.set_value(); })));
  EXPECT_EQ(again.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
