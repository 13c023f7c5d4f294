#include "binding/async.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/delivery.hpp"
#include "binding/instance.hpp"
#include "binding/result_objects.hpp"
#include "binding/view.hpp"
#include "io/file_read.hpp"
#include "runtime/runtime.hpp"

namespace vorlen_manifests_parser::binding {

// Whether a call's thread-safe function still exists, and which message the
// host holds for it (defined below).
struct CallLink;

namespace {

// Carries one call's outcome from a worker to the JavaScript thread; the
// settlement callback owns and frees it.
struct Settlement {
  // Resolve with the result tree, or with the returned Error of a failed read
  // or parse.
  std::optional<Result<Manifest>> parsed;
  // Resolve with a parsed manifest: as much of its conversion as needs no
  // host, done on the worker so the JavaScript thread has less to do.
  std::optional<PreparedResult> prepared;
  // Resolve with a view holding the parsed manifest.
  std::optional<Manifest> kept;
  // Reject: the runtime lost the task, and this says how.
  std::optional<BindingError> rejection;
  napi_threadsafe_function tsfn = nullptr;
  // The call's place under the runtime's cap, held until the message is
  // freed: after the settlement, or when the message is dropped.
  runtime::CallSlot slot;
  std::shared_ptr<CallLink> link;
};

// What the Promise is settled with, worked out on the JavaScript thread.
BindingResult<napi_value> settlement_value(napi_env env, Settlement& message) {
  if (message.rejection) return std::move(*message.rejection);
  if (message.kept) {
    Manifest kept = std::move(*message.kept);
    message.kept.reset();
    return view_to_js(env, std::move(kept));
  }
  if (message.prepared) {
    PreparedResult prepared = std::move(*message.prepared);
    message.prepared.reset();
    return prepared_to_js(env, std::move(prepared));
  }
  return deliver(env, std::move(*message.parsed));
}

// Rejects with the pending JavaScript exception when there is one (a failed
// conversion can leave it, and no Promise can be settled while it is
// pending; it is the real cause), else with `error`. Nothing is left to tell
// when the host refuses these, so their statuses are not looked at.
void reject(napi_env env, napi_deferred deferred, std::optional<BindingError> error) {
  napi_value reason = nullptr;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    if (napi_get_and_clear_last_exception(env, &reason) != napi_ok) reason = nullptr;
  }
  if (reason == nullptr && error) reason = error_value(env, std::move(*error));
  if (reason == nullptr) napi_get_undefined(env, &reason);
  napi_reject_deferred(env, deferred, reason);
}

void resolve(napi_env env, napi_deferred deferred, BindingResult<napi_value> value) {
  if (value.ok()) {
    const napi_status resolved = napi_resolve_deferred(env, deferred, value.value());
    // The host frees the deferred once it has tried to resolve it (the
    // generic failure); only a call refused before that leaves it to reject.
    if (resolved == napi_ok || resolved == napi_generic_failure) return;
    value = BindingError(resolved, "Resolve deferred value failed");
  }
  reject(env, deferred, std::move(value).error());
}

}  // namespace

// The settlements of one environment whose trees are built in slices, one
// slice per turn of the event loop (from a setImmediate callback). A slice
// converts and settles the calls at the front one after another, in the
// order their parses finished, until its time is up (a large result starts
// a slice of its own): timers and I/O wait at most a slice however many
// results are due, and many small results settle in one turn rather than
// one turn each.
struct SettleQueue {
  struct Call {
    napi_deferred deferred;
    // Holds the prepared result until the call's first slice, and the call's
    // place under the runtime's cap until it is settled.
    std::unique_ptr<Settlement> message;
    std::unique_ptr<SlicedConversion> conversion;
  };
  std::deque<Call> calls;
  // The links of this environment's calls that may still be outstanding.
  std::vector<std::weak_ptr<CallLink>> links;
  bool scheduled = false;
  napi_env env = nullptr;
  // setImmediate as it was when the module registered, and the slice runner.
  napi_ref set_immediate = nullptr;
  napi_ref run_slice = nullptr;

  // Remembers `link` so the environment's end can close it, dropping links
  // of calls long settled as it goes.
  void track(const std::shared_ptr<CallLink>& link);

  ~SettleQueue();
};

// Whether the call's thread-safe function still exists. The host deletes a
// thread-safe function when its environment is torn down (a worker
// terminated, say) even while a thread still holds it, so a call made after
// that would touch freed memory; the host tells us first, through the
// thread-safe function's finalizer, and the sender checks under the same lock.
// Some hosts neither finalize a thread-safe function at the environment's end
// nor hand back the messages queued on it; the environment's own end (its
// instance data) then closes the link and gives back the place under the cap
// of the message the host keeps, which would otherwise be lost for good and,
// once the cap's worth are lost, keep every later call of the process waiting.
struct CallLink {
  std::mutex mutex;
  bool closed = false;
  // Sent to the host and not yet settled; only its place is given back here,
  // since a host that does hand it back frees it then.
  Settlement* in_host = nullptr;
  // Its message reached the settlement: nothing of the call is left to close.
  std::atomic<bool> done = false;

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    if (in_host != nullptr) in_host->slot.release();
    in_host = nullptr;
  }
  // The message is the settlement's own from now on.
  void received() {
    std::lock_guard lock(mutex);
    in_host = nullptr;
    done = true;
  }
};

void SettleQueue::track(const std::shared_ptr<CallLink>& link) {
  if (links.size() >= 64 && links.size() == links.capacity()) {
    std::erase_if(links, [](const std::weak_ptr<CallLink>& weak) {
      std::shared_ptr<CallLink> link = weak.lock();
      return !link || link->done;
    });
  }
  links.push_back(link);
}

SettleQueue::~SettleQueue() {
  for (const std::weak_ptr<CallLink>& weak : links) {
    if (std::shared_ptr<CallLink> link = weak.lock()) link->close();
  }
  calls.clear();
  if (set_immediate != nullptr) napi_delete_reference(env, set_immediate);
  if (run_slice != nullptr) napi_delete_reference(env, run_slice);
}

namespace {

// About this long per slice: the longest the event loop waits for us.
constexpr double kSliceMs = 4;

// A result whose tree is estimated above this starts in a slice of its own
// rather than in what is left of one: handing it over alone (the check
// against the heap, its columns copied) takes a good part of a slice.
constexpr uint64_t kSharedSliceHeapBytes = uint64_t{4} << 20;

bool starts_own_slice(const SettleQueue::Call& call) {
  return !call.conversion && call.message && call.message->prepared &&
         call.message->prepared->columns.heap_estimate > kSharedSliceHeapBytes;
}

BindingStatus schedule(napi_env env, SettleQueue& queue) {
  if (queue.scheduled || queue.calls.empty()) return Unit{};
  napi_value set_immediate, run_slice, global, ignored;
  VMP_CHECK(check(napi_get_reference_value(env, queue.set_immediate, &set_immediate),
                  "Failed to get setImmediate"));
  VMP_CHECK(check(napi_get_reference_value(env, queue.run_slice, &run_slice),
                  "Failed to get the settlement slice"));
  VMP_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));
  VMP_CHECK(check(napi_call_function(env, global, set_immediate, 1, &run_slice, &ignored),
                  "Failed to schedule the next settlement slice"));
  queue.scheduled = true;
  return Unit{};
}

BindingResult<SettleQueue*> settle_queue(napi_env env) {
  VMP_TRY(Instance * instance, instance_of(env));
  if (!instance->settling) {
    return BindingError(napi_generic_failure, "The module was not registered in this environment");
  }
  return instance->settling.get();
}

// Converts the front call on for about `budget_ms`: its outcome once it is
// done, or null while it goes on.
BindingResult<napi_value> slice_of(napi_env env, SettleQueue::Call& call, double budget_ms) {
  if (!call.conversion) {
    // The call's first slice: the result is checked against the host's
    // limits and handed over.
    napi_value finished = nullptr;
    BindingResult<std::unique_ptr<SlicedConversion>> started =
        SlicedConversion::start(env, std::move(*call.message->prepared), &finished);
    call.message->prepared.reset();
    if (!started.ok()) return std::move(started).error();
    if (finished != nullptr) return finished;
    call.conversion = std::move(started).value();
  }
  return call.conversion->step(budget_ms);
}

// One slice: the calls at the front are converted and settled in turn until
// the slice's time is up; the next slice is scheduled while any call is
// left. Called by setImmediate, so nothing may be thrown from here: every
// failure settles the call it belongs to.
napi_value run_slice(napi_env env, napi_callback_info) {
  BindingResult<SettleQueue*> found = settle_queue(env);
  if (!found.ok()) return nullptr;
  SettleQueue& queue = *found.value();
  queue.scheduled = false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::microseconds(static_cast<int64_t>(kSliceMs * 1000));
  for (bool first = true; !queue.calls.empty(); first = false) {
    const double left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    if (left <= 0 || (!first && starts_own_slice(queue.calls.front()))) break;
    // Each call's values live in a scope of their own: what one call made
    // (its texts, its tree) is not held for the rest of the slice, so a
    // collection in the middle of the slice need not keep it.
    napi_handle_scope scope = nullptr;
    if (napi_open_handle_scope(env, &scope) != napi_ok) scope = nullptr;
    std::optional<BindingResult<napi_value>> built;
    try {
      built.emplace(slice_of(env, queue.calls.front(), left));
    } catch (...) {
      built.emplace(out_of_memory());
    }
    // Still converting: the slice's time is spent.
    const bool going_on = built->ok() && built->value() == nullptr;
    if (!going_on) {
      SettleQueue::Call done = std::move(queue.calls.front());
      queue.calls.pop_front();
      resolve(env, done.deferred, std::move(*built));
    }
    if (scope != nullptr) napi_close_handle_scope(env, scope);
    if (going_on) break;
  }
  while (!queue.calls.empty()) {
    BindingStatus scheduled = schedule(env, queue);
    if (scheduled.ok()) break;
    // Nothing would ever run the rest: each is rejected.
    SettleQueue::Call lost = std::move(queue.calls.front());
    queue.calls.pop_front();
    reject(env, lost.deferred, std::move(scheduled).error());
  }
  return nullptr;
}

// Runs on the JavaScript thread, once per message: the entry point of the
// settlement. A null env means the environment is being torn down: the
// message is freed and nothing else. A parsed manifest joins the queue of
// sliced conversions; every other outcome settles at once.
void settle(napi_env env, napi_value /*js_callback*/, void* context, void* data) {
  std::unique_ptr<Settlement> message(static_cast<Settlement*>(data));
  if (message != nullptr && message->link) message->link->received();
  if (env == nullptr || message == nullptr) return;
  auto deferred = static_cast<napi_deferred>(context);
  // The thread-safe function goes whatever happens below, or the event loop
  // is held for ever; a pending slice keeps the loop alive instead.
  bool released = false;
  const auto release = [&] {
    released = true;
    return check(napi_release_threadsafe_function(message->tsfn, napi_tsfn_release),
                 "Failed to release the thread-safe function");
  };
  try {
    BindingStatus let_go = release();
    if (!let_go.ok()) return reject(env, deferred, std::move(let_go).error());
    if (message->prepared && !message->rejection) {
      BindingResult<SettleQueue*> queue = settle_queue(env);
      if (!queue.ok()) return reject(env, deferred, std::move(queue).error());
      queue.value()->calls.push_back(SettleQueue::Call{deferred, std::move(message), nullptr});
      BindingStatus scheduled = schedule(env, *queue.value());
      if (!scheduled.ok()) {
        SettleQueue::Call lost = std::move(queue.value()->calls.back());
        queue.value()->calls.pop_back();
        reject(env, lost.deferred, std::move(scheduled).error());
      }
      return;
    }
    resolve(env, deferred, settlement_value(env, *message));
  } catch (...) {
    // Out of memory while converting or wording an error: the Promise is
    // rejected with whatever can still be made for it.
    // Released directly: wording a failure of it could throw again.
    if (!released) napi_release_threadsafe_function(message->tsfn, napi_tsfn_release);
    reject(env, deferred, std::nullopt);
  }
}

void on_tsfn_finalized(napi_env, void* data, void*) {
  auto* link = static_cast<std::shared_ptr<CallLink>*>(data);
  {
    std::lock_guard lock((*link)->mutex);
    (*link)->closed = true;
  }
  delete link;
}

using FileBytes = Result<std::vector<uint8_t>>;

// The background work of one call. It owns the path and, until it is sent,
// the message; if the runtime drops it, both are freed and nothing is sent.
class AsyncParse final : public runtime::ReadThenFinish<FileBytes> {
 public:
  AsyncParse(ParseSource source, napi_threadsafe_function tsfn, std::shared_ptr<CallLink> link)
      : path_(std::move(source.path)),
        given_(std::move(source.bytes)),
        as_view_(source.as_view),
        link_(std::move(link)),
        message_(std::make_unique<Settlement>()) {
    message_->tsfn = tsfn;
  }

  // A file with no data yet (a FIFO) is waited for without holding the
  // call's place or a pool thread's room, and given up at shutdown.
  FileBytes read() override {
    if (given_) return std::move(*given_);
    return io::read_whole_file(path_, io::ReadWait{&runtime::Runtime::wait_for_read, nullptr});
  }

  void finish(std::optional<FileBytes> bytes) override {
    Result<Manifest> outcome = [&]() -> Result<Manifest> {
      if (!bytes) return ParseError::io(contract::kBackgroundTaskFailed);
      if (!bytes->ok()) return std::move(*bytes).error();
      return parse_manifest(std::move(*bytes).value());
    }();
    std::string().swap(path_);
    if (!message_) return;
    if (outcome.ok() && as_view_) {
      message_->kept.emplace(std::move(outcome).value());
      send();
      return;
    }
    if (outcome.ok()) {
      // The worker's own allocation failure is not the call's: the manifest
      // is left untouched and the JavaScript thread converts it whole.
      try {
        message_->prepared.emplace(prepare_result(outcome.value()));
        message_->prepared->keep_buffers = true;
      } catch (const std::bad_alloc&) {
        message_->prepared.reset();
      }
    }
    if (!message_->prepared) message_->parsed.emplace(std::move(outcome));
    send();
  }

  void abnormal_end(std::string_view text) override {
    if (!message_) return;
    message_->rejection.emplace(napi_generic_failure, std::string(text));
    send();
  }

 private:
  // The message was made when the call started, so sending cannot fail for
  // want of memory and happens at most once.
  void send() {
    if (!message_) return;
    message_->slot = std::move(slot);
    message_->link = link_;
    Settlement* message = message_.release();
    std::lock_guard lock(link_->mutex);
    if (link_->closed) {
      delete message;
      return;
    }
    // With an unbounded queue a blocking call never waits. Any other status
    // than ok (closing: the environment is going away) leaves the message
    // with us.
    link_->in_host = message;
    if (napi_call_threadsafe_function(message->tsfn, message, napi_tsfn_blocking) != napi_ok) {
      link_->in_host = nullptr;
      delete message;
    }
  }

  std::string path_;
  std::optional<std::vector<uint8_t>> given_;
  bool as_view_ = false;
  std::shared_ptr<CallLink> link_;
  std::unique_ptr<Settlement> message_;
};

// Releases a thread-safe function that nothing else will release: the call
// failed before its task was queued.
struct TsfnRelease {
  void operator()(napi_threadsafe_function tsfn) const {
    napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  }
};
using OwnedTsfn = std::unique_ptr<std::remove_pointer_t<napi_threadsafe_function>, TsfnRelease>;

}  // namespace

BindingResult<napi_value> start_parse(napi_env env, ParseSource source) {
  VMP_TRY(Instance * instance, instance_of(env));

  napi_deferred deferred;
  napi_value promise;
  VMP_CHECK(check(napi_create_promise(env, &deferred, &promise), "Failed to create the promise"));
  napi_value resource_name;
  VMP_CHECK(
      check(napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &resource_name),
            "Failed to create the async resource name"));
  // Not unreferenced: an outstanding call keeps the event loop alive, and the
  // release in the settlement callback lets it go.
  auto link = std::make_shared<CallLink>();
  if (instance->settling) instance->settling->track(link);
  auto finalize_data = std::make_unique<std::shared_ptr<CallLink>>(link);
  napi_threadsafe_function tsfn;
  VMP_CHECK(check(napi_create_threadsafe_function(env, nullptr, nullptr, resource_name, 0, 1,
                                                  finalize_data.get(), on_tsfn_finalized, deferred,
                                                  settle, &tsfn),
                  "Failed to create the thread-safe function"));
  finalize_data.release();  // the finalizer owns it now
  OwnedTsfn owned(tsfn);

  auto task = std::make_unique<AsyncParse>(std::move(source), tsfn, std::move(link));
  // Only a shut-down runtime refuses work, and the instance holds this one
  // until the environment goes.
  if (!runtime::spawn_read_then_finish<FileBytes>(*instance->runtime, std::move(task))) {
    return BindingError(napi_generic_failure, contract::kBackgroundTaskFailed);
  }
  owned.release();  // the settlement releases it
  return promise;
}

BindingStatus prepare_settlement(napi_env env) {
  VMP_TRY(Instance * instance, instance_of(env));
  if (instance->settling) return Unit{};
  auto queue = std::make_shared<SettleQueue>();
  queue->env = env;
  napi_value global, set_immediate, slice;
  VMP_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));
  VMP_CHECK(check(napi_get_named_property(env, global, "setImmediate", &set_immediate),
                  "Failed to get setImmediate"));
  napi_valuetype type;
  VMP_CHECK(check(napi_typeof(env, set_immediate, &type), "Failed to get setImmediate"));
  if (type != napi_function) return BindingError(napi_function_expected, "setImmediate is missing");
  VMP_CHECK(check(napi_create_reference(env, set_immediate, 1, &queue->set_immediate),
                  "Failed to keep setImmediate"));
  VMP_CHECK(
      check(napi_create_function(env, "settleSlice", NAPI_AUTO_LENGTH, run_slice, nullptr, &slice),
            "Failed to create the settlement slice"));
  VMP_CHECK(check(napi_create_reference(env, slice, 1, &queue->run_slice),
                  "Failed to keep the settlement slice"));
  instance->settling = std::move(queue);
  return Unit{};
}

napi_value parse_manifest_async(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(std::string path, path_argument(env, info));
    return start_parse(env, ParseSource{std::move(path), std::nullopt, false});
  });
}

}  // namespace vorlen_manifests_parser::binding
