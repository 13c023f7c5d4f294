#include "binding/async.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/delivery.hpp"
#include "binding/parse_outcome.hpp"
#include "binding/result_objects.hpp"
#include "io/file_read.hpp"
#include "runtime/runtime.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// Carries one call's outcome from a worker to the JavaScript thread; the
// settlement callback owns and frees it.
struct Settlement {
  enum class Kind { Resolve, Reject };
  Kind kind = Kind::Resolve;
  // Resolve: the parse outcome. Reject: the BindingError to reject with.
  ParseOutcome outcome{std::in_place_index<1>, napi_generic_failure, std::string()};
  // Resolve with a parsed manifest: as much of its conversion as needs no
  // host, done on the worker so the JavaScript thread has less to do.
  std::optional<PreparedResult> prepared;
  napi_threadsafe_function tsfn = nullptr;
};

// Runs on the JavaScript thread, once per message. A null env means the
// environment is being torn down: the message is freed and nothing else.
void settle(napi_env env, napi_value /*js_callback*/, void* context, void* data) {
  std::unique_ptr<Settlement> message(static_cast<Settlement*>(data));
  if (env == nullptr || message == nullptr) return;
  auto deferred = static_cast<napi_deferred>(context);
  bool released_tsfn = false;
  try {
    std::variant<napi_value, BindingError> settle_with{std::in_place_index<0>, nullptr};
    if (message->kind == Settlement::Kind::Resolve) {
      BindingResult<napi_value> delivered = message->prepared
                                                ? prepared_to_js(env, std::move(*message->prepared))
                                                : deliver(env, std::move(message->outcome));
      message->prepared.reset();
      if (delivered.ok()) {
        settle_with.emplace<0>(delivered.value());
      } else {
        settle_with.emplace<1>(std::move(delivered).error());
      }
    } else {
      settle_with.emplace<1>(std::move(std::get<1>(message->outcome)));
    }

    const napi_status released = napi_release_threadsafe_function(message->tsfn, napi_tsfn_release);
    released_tsfn = true;
    if (released != napi_ok) {
      settle_with.emplace<1>(released, "Failed to release the thread-safe function");
    }

    if (settle_with.index() == 0) {
      const napi_status resolved = napi_resolve_deferred(env, deferred, std::get<0>(settle_with));
      if (resolved == napi_ok) return;
      // The host frees the deferred once it has tried to resolve it (the
      // generic failure); only a call refused before that leaves it to reject.
      if (resolved == napi_generic_failure) return;
      settle_with.emplace<1>(resolved, "Resolve deferred value failed");
    }

    // A failed conversion can leave its JavaScript exception pending, and no
    // Promise can be settled while it is; that exception is the real cause.
    napi_value reason = nullptr;
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      if (napi_get_and_clear_last_exception(env, &reason) != napi_ok) reason = nullptr;
    }
    if (reason == nullptr) reason = error_value(env, std::move(std::get<1>(settle_with)));
    if (reason == nullptr) napi_get_undefined(env, &reason);
    napi_reject_deferred(env, deferred, reason);
  } catch (...) {
    // Out of memory while converting or wording an error. The thread-safe
    // function must still go, or the event loop is held for ever; the
    // Promise is rejected if anything can still be made for it.
    if (!released_tsfn) napi_release_threadsafe_function(message->tsfn, napi_tsfn_release);
    napi_value reason = nullptr;
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_get_and_clear_last_exception(env, &reason);
    }
    if (reason == nullptr) napi_get_undefined(env, &reason);
    napi_reject_deferred(env, deferred, reason);
  }
}

// Whether the call's thread-safe function still exists. The host deletes a
// thread-safe function when its environment is torn down (a worker
// terminated, say) even while a thread still holds it, so a call made after
// that would touch freed memory; the host tells us first, through the
// thread-safe function's finalizer, and the sender checks under the same lock.
struct CallLink {
  std::mutex mutex;
  bool closed = false;
};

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
  AsyncParse(std::string path, napi_threadsafe_function tsfn, std::shared_ptr<CallLink> link)
      : path_(std::move(path)), link_(std::move(link)), message_(std::make_unique<Settlement>()) {
    message_->tsfn = tsfn;
  }

  FileBytes read() override { return io::read_whole_file(path_); }

  void finish(std::optional<FileBytes> bytes) override {
    ParseOutcome outcome = [&] {
      if (!bytes) {
        return read_failure(ParseError::io(IoError::Category::System, "background task failed"));
      }
      if (!bytes->ok()) return read_failure(std::move(*bytes).error());
      return parse_bytes(std::move(*bytes).value());
    }();
    std::string().swap(path_);
    if (outcome.index() == 0 && message_) {
      try {
        message_->prepared.emplace(prepare_result(std::get<0>(outcome)));
      } catch (const std::bad_alloc&) {
        // The manifest is untouched; the JavaScript thread converts it whole.
        message_->prepared.reset();
      }
    }
    send(Settlement::Kind::Resolve, std::move(outcome));
  }

  void abnormal_end(std::string_view text) override {
    send(Settlement::Kind::Reject,
         ParseOutcome(std::in_place_index<1>, napi_generic_failure, std::string(text)));
  }

 private:
  // The message was made when the call started, so sending cannot fail for
  // want of memory and happens at most once.
  void send(Settlement::Kind kind, ParseOutcome&& outcome) {
    if (!message_) return;
    message_->kind = kind;
    message_->outcome = std::move(outcome);
    Settlement* message = message_.release();
    std::lock_guard lock(link_->mutex);
    if (link_->closed) {
      delete message;
      return;
    }
    // With an unbounded queue a blocking call never waits. Any other status
    // than ok (closing: the environment is going away) leaves the message
    // with us.
    if (napi_call_threadsafe_function(message->tsfn, message, napi_tsfn_blocking) != napi_ok) {
      delete message;
    }
  }

  std::string path_;
  std::shared_ptr<CallLink> link_;
  std::unique_ptr<Settlement> message_;
};

napi_value start(napi_env env, napi_callback_info info) {
  std::optional<std::string> path = path_argument(env, info);
  if (!path) return nullptr;

  napi_deferred deferred;
  napi_value promise;
  napi_status status = napi_create_promise(env, &deferred, &promise);
  if (status != napi_ok) {
    throw_error(env, BindingError(status, "Failed to create the promise"));
    return nullptr;
  }
  napi_value resource_name;
  status = napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &resource_name);
  if (status != napi_ok) {
    throw_error(env, BindingError(status, "Failed to create the async resource name"));
    return nullptr;
  }
  // Not unreferenced: an outstanding call keeps the event loop alive, and the
  // release in the settlement callback lets it go.
  auto link = std::make_shared<CallLink>();
  auto finalize_data = std::make_unique<std::shared_ptr<CallLink>>(link);
  napi_threadsafe_function tsfn;
  status = napi_create_threadsafe_function(env, nullptr, nullptr, resource_name, 0, 1,
                                           finalize_data.get(), on_tsfn_finalized, deferred, settle,
                                           &tsfn);
  if (status != napi_ok) {
    throw_error(env, BindingError(status, "Failed to create the thread-safe function"));
    return nullptr;
  }
  finalize_data.release();  // the finalizer owns it now

  try {
    auto task = std::make_unique<AsyncParse>(std::move(*path), tsfn, std::move(link));
    const bool started = runtime::with_runtime([&](runtime::Runtime& runtime) {
      return runtime::spawn_read_then_finish<FileBytes>(runtime, std::move(task));
    });
    if (!started) {
      // The runtime lives from the first registration to the last unload.
      std::fputs("vorlen_manifests_parser: parseManifestAsync called with no runtime\n", stderr);
      std::abort();
    }
  } catch (...) {
    // Out of memory before the task was queued: nothing else will release
    // the thread-safe function.
    napi_release_threadsafe_function(tsfn, napi_tsfn_release);
    throw;
  }
  return promise;
}

}  // namespace

napi_value parse_manifest_async(napi_env env, napi_callback_info info) {
  try {
    return start(env, info);
  } catch (const std::bad_alloc&) {
    throw_error(env, BindingError(napi_generic_failure, "out of memory"));
  } catch (...) {
    throw_error(env, BindingError(napi_generic_failure, "unexpected native failure"));
  }
  return nullptr;
}

}  // namespace vorlen_manifests_parser::binding
