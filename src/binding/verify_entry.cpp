#include "binding/verify_entry.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/errors.hpp"
#include "binding/verify_call.hpp"
#include "binding/wrapped.hpp"
#include "support/text.hpp"
#include "verify/install_check.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// Runs when the environment is torn down with the run still going (a
// worker terminated, the process exiting): the host is about to free the
// thread-safe function and its context, so the threads are stopped first.
void teardown(void* data) {
  auto* call = static_cast<VerifyCall*>(data);
  call->hooked = false;
  {
    std::lock_guard lock(call->mutex);
    call->closed = true;
  }
  if (call->run) {
    call->run->cancel();
    call->run->join();
  }
}

BindingResult<napi_value> string_value(napi_env env, const std::string& s) {
  napi_value v;
  VMP_CHECK(
      check(napi_create_string_utf8(env, s.data(), s.size(), &v), "Failed to create a string"));
  return v;
}

BindingResult<napi_value> number_value(napi_env env, double d) {
  napi_value v;
  VMP_CHECK(check(napi_create_double(env, d, &v), "Failed to create a number"));
  return v;
}

// Texts joined by NUL, which none of them can hold (names, link targets and
// messages from the system, hexadecimal digests).
BindingResult<napi_value> joined_value(napi_env env, const std::vector<std::string>& texts) {
  size_t length = 0;
  for (const std::string& t : texts) length += t.size() + 1;
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += texts[i];
  }
  return string_value(env, out);
}

BindingResult<napi_value> float64_values(napi_env env, const std::vector<double>& values) {
  void* raw = nullptr;
  napi_value buffer, array;
  VMP_CHECK(check(napi_create_arraybuffer(env, values.size() * sizeof(double), &raw, &buffer),
                  "Failed to create a number list"));
  if (!values.empty()) std::memcpy(raw, values.data(), values.size() * sizeof(double));
  VMP_CHECK(check(napi_create_typedarray(env, napi_float64_array, values.size(), buffer, 0, &array),
                  "Failed to create a number list"));
  return array;
}

// On the run's own thread, after its last finding: the status per entry and
// the entries with details (their indices, sizes and texts), so that the
// JavaScript thread does nothing per entry when the run's end reaches it.
void compact_outcome(VerifyCall& call) {
  VerifyCall::Outcome& out = call.outcome;
  try {
    const std::vector<verify::Finding>& findings = call.run->findings();
    const verify::EntryList& entries = call.run->entries();
    auto shown = call.shown_targets.begin();
    out.statuses.resize(findings.size());
    for (size_t i = 0; i < findings.size(); ++i) {
      const verify::Finding& f = findings[i];
      out.statuses[i] = static_cast<uint8_t>(f.status);
      using S = verify::Status;
      if (f.status == S::Ok || f.status == S::Cancelled || f.status == S::Missing ||
          f.status == S::NotRegularFile || f.status == S::NotSymlink) {
        continue;
      }
      std::string text;
      if (f.status == S::WrongSha1) text = support::hex(f.actual_sha1);
      if (f.status == S::WrongSymlinkTarget) text = f.actual_target;
      if (f.status == S::Refused || f.status == S::Unreadable) text = f.detail;
      out.indices.push_back(static_cast<double>(i));
      out.sizes.push_back(static_cast<double>(f.actual_size));
      out.texts.push_back(std::move(text));
      const verify::Entry& e = entries[i];
      out.expected_sizes.push_back(static_cast<double>(e.size));
      out.expected_texts.push_back(f.status == S::WrongSha1 ? support::hex(e.sha1) : std::string());
      if (f.status == S::WrongSymlinkTarget) {
        out.expected_targets.push_back(e.symlink_target);
        while (shown != call.shown_targets.end() && shown->first < i) ++shown;
        if (shown != call.shown_targets.end() && shown->first == i) {
          out.expected_targets.back() = shown->second;
        }
      }
    }
    for (const verify::UnlistedFolder& u : call.run->unlisted()) {
      out.unlisted.push_back(u.name);
      out.unlisted.push_back(u.error);
    }
    // Freed here rather than on the JavaScript thread.
    std::vector<verify::Finding>().swap(call.run->findings());
  } catch (const std::bad_alloc&) {
    out = VerifyCall::Outcome{};
    out.lacked_memory = true;
  }
}

// The arguments of the completion callback: the status per entry; the
// entries with details (their indices, sizes and texts); the extra names and
// the folders that could not be listed (name and message in turn), each
// with its count; and the counters. Flat lists: one value per kind of
// detail, whatever the number of entries.
BindingResult<std::vector<napi_value>> outcome_values(napi_env env, VerifyCall& call) {
  const VerifyCall::Outcome& out = call.outcome;
  verify::Run& run = *call.run;
  void* raw = nullptr;
  napi_value buffer;
  VMP_CHECK(check(napi_create_arraybuffer(env, out.statuses.size(), &raw, &buffer),
                  "Failed to create the status list"));
  if (!out.statuses.empty()) std::memcpy(raw, out.statuses.data(), out.statuses.size());
  napi_value status_array;
  VMP_CHECK(check(
      napi_create_typedarray(env, napi_uint8_array, out.statuses.size(), buffer, 0, &status_array),
      "Failed to create the status list"));
  VMP_TRY(napi_value detail_indices, float64_values(env, out.indices));
  VMP_TRY(napi_value detail_sizes, float64_values(env, out.sizes));
  VMP_TRY(napi_value detail_texts, joined_value(env, out.texts));
  VMP_TRY(napi_value extra, joined_value(env, run.extra()));
  VMP_TRY(napi_value extra_count, number_value(env, static_cast<double>(run.extra().size())));
  VMP_TRY(napi_value unlisted_texts, joined_value(env, out.unlisted));
  VMP_TRY(napi_value unlisted_count,
          number_value(env, static_cast<double>(out.unlisted.size() / 2)));
  VMP_TRY(napi_value files,
          number_value(env, static_cast<double>(run.progress().files_done.load())));
  VMP_TRY(napi_value bytes,
          number_value(env, static_cast<double>(run.progress().bytes_done.load())));
  VMP_TRY(napi_value expected_sizes, float64_values(env, out.expected_sizes));
  VMP_TRY(napi_value expected_texts, joined_value(env, out.expected_texts));
  // Few (links whose target differs), and a record's target may hold a NUL.
  napi_value expected_targets;
  VMP_CHECK(
      check(napi_create_array_with_length(env, out.expected_targets.size(), &expected_targets),
            "Failed to create the target list"));
  for (size_t k = 0; k < out.expected_targets.size(); ++k) {
    VMP_TRY(napi_value target, string_value(env, out.expected_targets[k]));
    VMP_CHECK(check(napi_set_element(env, expected_targets, static_cast<uint32_t>(k), target),
                    "Failed to create the target list"));
  }
  return std::vector<napi_value>{status_array,    detail_indices, detail_sizes,   detail_texts,
                                 extra,           extra_count,    unlisted_texts, unlisted_count,
                                 files,           bytes,          expected_sizes, expected_texts,
                                 expected_targets};
}

// On the JavaScript thread, once: the run has ended. A null environment is
// the host tearing the thread-safe function down: its finalizer may already
// have freed the context, and teardown() has joined the run.
void deliver_end(napi_env env, napi_value done, void* context, void*) {
  if (env == nullptr) return;
  CallRef call = *static_cast<CallRef*>(context);
  if (call->hooked) {
    napi_remove_env_cleanup_hook(env, teardown, call.get());
    call->hooked = false;
  }
  // No join here: the run's last act is to queue this call, so its findings
  // are complete, while its thread may not be scheduled again for a long
  // time on a busy machine and the JavaScript thread would wait for it. The
  // run's destructor joins it, long after it has left.
  try {
    BindingResult<std::vector<napi_value>> args =
        call->run->launch_failed()
            ? BindingResult<std::vector<napi_value>>(
                  BindingError(napi_generic_failure, "Failed to start the verify threads"))
        : call->run->lacked_memory() || call->outcome.lacked_memory
            ? BindingResult<std::vector<napi_value>>(out_of_memory())
            : outcome_values(env, *call);
    napi_value undefined;
    napi_get_undefined(env, &undefined);
    if (args.ok()) {
      napi_value result;
      // An exception from the callback stays pending for the host to report.
      napi_call_function(env, undefined, done, args.value().size(), args.value().data(), &result);
    } else {
      napi_value error = error_value(env, std::move(args).error());
      napi_value result;
      if (error != nullptr) napi_call_function(env, undefined, done, 1, &error, &result);
    }
  } catch (...) {
    napi_value error = error_value(env, out_of_memory());
    napi_value undefined, result;
    napi_get_undefined(env, &undefined);
    if (error != nullptr) napi_call_function(env, undefined, done, 1, &error, &result);
  }
  napi_release_threadsafe_function(call->tsfn, napi_tsfn_release);
}

void finalize_context(napi_env, void* data, void*) {
  // Dropping the last reference cancels and joins a run still going.
  delete static_cast<CallRef*>(data);
}

// Collecting the handle does not stop a run in progress, since the thread-safe function's context
// still holds a reference to the call.
void finalize_handle(napi_env, void* data, void*) {
  delete static_cast<CallRef*>(data);
}

BindingResult<CallRef> handle_call(napi_env env, napi_callback_info info) {
  napi_value self;
  VMP_CHECK(check(napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr),
                  "Failed to read the call"));
  void* data = unwrap_as(env, self, WrapKind::VerifyCall);
  if (data == nullptr) return BindingError(napi_invalid_arg, "Not a verify handle");
  return *static_cast<CallRef*>(data);
}

napi_value handle_cancel(napi_env env, napi_callback_info info) {
  BindingResult<CallRef> call = handle_call(env, info);
  if (!call.ok()) {
    throw_error(env, std::move(call).error());
    return nullptr;
  }
  // Before start() there is nothing to stop; JavaScript then never starts it.
  if (call.value()->run) call.value()->run->cancel();
  return nullptr;
}

napi_value handle_progress(napi_env env, napi_callback_info info) {
  BindingResult<CallRef> call = handle_call(env, info);
  if (!call.ok()) {
    throw_error(env, std::move(call).error());
    return nullptr;
  }
  const verify::Run* run = call.value()->run.get();
  const double files_done = run ? static_cast<double>(run->progress().files_done.load()) : 0;
  const double bytes_done = run ? static_cast<double>(run->progress().bytes_done.load()) : 0;
  napi_value out, files, bytes;
  if (napi_create_array_with_length(env, 2, &out) != napi_ok ||
      napi_create_double(env, files_done, &files) != napi_ok ||
      napi_create_double(env, bytes_done, &bytes) != napi_ok ||
      napi_set_element(env, out, 0, files) != napi_ok ||
      napi_set_element(env, out, 1, bytes) != napi_ok) {
    throw_error(env, BindingError(napi_generic_failure, "Failed to report progress"));
    return nullptr;
  }
  return out;
}

// handle.start(dir, threads, listExtra, done): runs the entries added so far.
// `done` is called once with (statuses, detailIndices, detailSizes,
// detailTexts, extra, extraCount, unlisted, unlistedCount, files, bytes,
// expectedSizes, expectedTexts, expectedTargets) or (error).
BindingResult<napi_value> start_run(napi_env env, napi_callback_info info) {
  VMP_TRY(MethodArguments method, method_arguments(env, info, 4, "start"));
  void* data = unwrap_as(env, method.self, WrapKind::VerifyCall);
  if (data == nullptr) return BindingError(napi_invalid_arg, "Not a verify handle");
  CallRef call = *static_cast<CallRef*>(data);
  if (call->run) return BindingError(napi_invalid_arg, "the run has started");
  VMP_TRY(VerifyStart args, verify_start(env, method));
  const std::string& dir = args.dir;
  const uint32_t threads = args.threads;
  const bool list_extra = args.list_extra;

  int error = 0;
  const int root = verify::open_root(dir, error);
  if (root < 0) {
    return BindingError(napi_generic_failure,
                        "I/O: cannot open the folder: " + verify::os_message(error));
  }
  VerifyCall* raw = call.get();
  call->run =
      std::make_unique<verify::Run>(root, std::move(call->entries), threads, list_extra, [raw] {
        std::lock_guard lock(raw->mutex);
        // An unbounded queue never makes a call wait; closing (the
        // environment going) leaves nothing to tell.
        if (!raw->closed) napi_call_threadsafe_function(raw->tsfn, nullptr, napi_tsfn_nonblocking);
      });
  call->run->set_known_names(std::move(call->known));
  call->run->set_on_findings([raw] {
    if (!raw->run->lacked_memory()) compact_outcome(*raw);
  });

  napi_value name;
  VMP_CHECK(check(napi_create_string_utf8(env, "verifyFiles", NAPI_AUTO_LENGTH, &name),
                  "Failed to name the callback"));
  auto* context = new CallRef(call);
  const napi_status made =
      napi_create_threadsafe_function(env, args.done, nullptr, name, 0, 1, context,
                                      finalize_context, context, deliver_end, &call->tsfn);
  if (made != napi_ok) {
    delete context;
    return BindingError(made, "Failed to create a thread-safe function");
  }
  // Added after the thread-safe function: the host runs teardown hooks last
  // added first, so this one stops the threads before the host frees it.
  const napi_status hooked = napi_add_env_cleanup_hook(env, teardown, raw);
  if (hooked != napi_ok) {
    napi_release_threadsafe_function(call->tsfn, napi_tsfn_abort);
    return BindingError(hooked, "Failed to add a teardown hook");
  }
  call->hooked = true;
  if (!call->run->start()) {
    napi_remove_env_cleanup_hook(env, teardown, raw);
    call->hooked = false;
    napi_release_threadsafe_function(call->tsfn, napi_tsfn_abort);
    return BindingError(napi_generic_failure, "Failed to start the verify threads");
  }
  return nullptr;
}

napi_value handle_add(napi_env env, napi_callback_info info) {
  return entry_point(env, [&] { return add_entries(env, info); });
}

napi_value handle_start(napi_env env, napi_callback_info info) {
  return entry_point(env, [&] { return start_run(env, info); });
}

napi_value handle_add_view(napi_env env, napi_callback_info info) {
  return entry_point(env, [&] { return add_view_entries(env, info); });
}

napi_value handle_names(napi_env env, napi_callback_info info) {
  return entry_point(env, [&] { return shown_names(env, info); });
}

napi_value handle_totals(napi_env env, napi_callback_info info) {
  return entry_point(env, [&] { return entry_totals(env, info); });
}

// verifyFiles() -> a handle with add(), addView(), totals(), start(),
// cancel(), progress() -> [files, bytes] and names().
BindingResult<napi_value> make_handle(napi_env env) {
  auto call = std::make_shared<VerifyCall>();
  napi_value handle;
  VMP_CHECK(check(napi_create_object(env, &handle), "Failed to create the handle"));
  const napi_property_descriptor methods[] = {
      {"add", nullptr, handle_add, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"start", nullptr, handle_start, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"cancel", nullptr, handle_cancel, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"progress", nullptr, handle_progress, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"addView", nullptr, handle_add_view, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"names", nullptr, handle_names, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"totals", nullptr, handle_totals, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  VMP_CHECK(
      check(napi_define_properties(env, handle, sizeof(methods) / sizeof(methods[0]), methods),
            "Failed to define the handle's methods"));
  auto* held = new CallRef(call);
  const napi_status wrapped = napi_wrap(env, handle, held, finalize_handle, nullptr, nullptr);
  if (wrapped != napi_ok) {
    delete held;
    return BindingError(wrapped, "Failed to wrap the handle");
  }
  VMP_CHECK(tag_as(env, handle, WrapKind::VerifyCall, "Failed to wrap the handle"));
  return handle;
}

napi_value verify_files(napi_env env, napi_callback_info) {
  return entry_point(env, [&] { return make_handle(env); });
}

}  // namespace

void register_verify_entry(napi_env env, napi_value exports) {
  // napi_default: neither enumerable nor writable, so Object.keys(exports)
  // still lists only the parse functions.
  const napi_property_descriptor entry = {"verifyFiles", nullptr, verify_files, nullptr,
                                          nullptr,       nullptr, napi_default, nullptr};
  const napi_status defined = napi_define_properties(env, exports, 1, &entry);
  if (defined != napi_ok) {
    throw_error(env, BindingError(defined, "Failed to register function `verify_files`"));
  }
}

}  // namespace vorlen_manifests_parser::binding
