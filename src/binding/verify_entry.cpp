#include "binding/verify_entry.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/errors.hpp"
#include "support/text.hpp"
#include "verify/install_check.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// One call: the run, and the thread-safe function that brings its end back
// to the JavaScript thread. Shared by the handle object and that function.
struct VerifyCall {
  std::unique_ptr<verify::Run> run;
  napi_threadsafe_function tsfn = nullptr;
};
using CallRef = std::shared_ptr<VerifyCall>;

// Splits a '\0'-joined list; `count` pieces expected.
std::vector<std::string> split(const std::string& joined, size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  size_t start = 0;
  while (out.size() < count) {
    const size_t end = joined.find('\0', start);
    out.push_back(joined.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out.resize(count);
  return out;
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

// The arguments of the completion callback: the status per entry, the
// details of each entry that has some, the tree listing, and the counters.
BindingResult<std::vector<napi_value>> outcome_values(napi_env env, verify::Run& run) {
  const std::vector<verify::Finding>& findings = run.findings();
  void* raw = nullptr;
  napi_value buffer;
  VMP_CHECK(check(napi_create_arraybuffer(env, findings.size(), &raw, &buffer),
                  "Failed to create the status list"));
  auto* statuses = static_cast<uint8_t*>(raw);
  napi_value status_array;
  VMP_CHECK(check(
      napi_create_typedarray(env, napi_uint8_array, findings.size(), buffer, 0, &status_array),
      "Failed to create the status list"));

  napi_value details;
  VMP_CHECK(check(napi_create_array(env, &details), "Failed to create the details list"));
  uint32_t detail_count = 0;
  for (size_t i = 0; i < findings.size(); ++i) {
    const verify::Finding& f = findings[i];
    statuses[i] = static_cast<uint8_t>(f.status);
    using S = verify::Status;
    if (f.status == S::Ok || f.status == S::Cancelled || f.status == S::Missing ||
        f.status == S::NotRegularFile || f.status == S::NotSymlink) {
      continue;
    }
    std::string text;
    if (f.status == S::WrongSha1) text = support::hex(f.actual_sha1);
    if (f.status == S::WrongSymlinkTarget) text = f.actual_target;
    if (f.status == S::Refused || f.status == S::Unreadable) text = f.detail;
    napi_value row;
    VMP_CHECK(check(napi_create_array_with_length(env, 3, &row), "Failed to create a detail"));
    VMP_TRY(napi_value index, number_value(env, static_cast<double>(i)));
    VMP_TRY(napi_value size, number_value(env, static_cast<double>(f.actual_size)));
    VMP_TRY(napi_value str, string_value(env, text));
    VMP_CHECK(check(napi_set_element(env, row, 0, index), "Failed to fill a detail"));
    VMP_CHECK(check(napi_set_element(env, row, 1, size), "Failed to fill a detail"));
    VMP_CHECK(check(napi_set_element(env, row, 2, str), "Failed to fill a detail"));
    VMP_CHECK(check(napi_set_element(env, details, detail_count++, row),
                    "Failed to fill the details list"));
  }

  const std::vector<std::string>& listed = run.tree();
  napi_value tree;
  VMP_CHECK(check(napi_create_array_with_length(env, listed.size(), &tree),
                  "Failed to create the tree list"));
  for (size_t i = 0; i < listed.size(); ++i) {
    VMP_TRY(napi_value name, string_value(env, listed[i]));
    VMP_CHECK(check(napi_set_element(env, tree, static_cast<uint32_t>(i), name),
                    "Failed to fill the tree list"));
  }
  VMP_TRY(napi_value files,
          number_value(env, static_cast<double>(run.progress().files_done.load())));
  VMP_TRY(napi_value bytes,
          number_value(env, static_cast<double>(run.progress().bytes_done.load())));
  return std::vector<napi_value>{status_array, details, tree, files, bytes};
}

// On the JavaScript thread, once: the run has ended.
void deliver_end(napi_env env, napi_value done, void* context, void*) {
  CallRef call = *static_cast<CallRef*>(context);
  call->run->join();
  if (env == nullptr) return;
  try {
    BindingResult<std::vector<napi_value>> args = outcome_values(env, *call->run);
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

void finalize_handle(napi_env, void* data, void*) {
  delete static_cast<CallRef*>(data);
}

BindingResult<CallRef> handle_call(napi_env env, napi_callback_info info) {
  napi_value self;
  VMP_CHECK(check(napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr),
                  "Failed to read the call"));
  void* data = nullptr;
  VMP_CHECK(check(napi_unwrap(env, self, &data), "Not a verify handle"));
  return *static_cast<CallRef*>(data);
}

napi_value handle_cancel(napi_env env, napi_callback_info info) {
  BindingResult<CallRef> call = handle_call(env, info);
  if (!call.ok()) {
    throw_error(env, std::move(call).error());
    return nullptr;
  }
  call.value()->run->cancel();
  return nullptr;
}

napi_value handle_progress(napi_env env, napi_callback_info info) {
  BindingResult<CallRef> call = handle_call(env, info);
  if (!call.ok()) {
    throw_error(env, std::move(call).error());
    return nullptr;
  }
  const verify::Progress& p = call.value()->run->progress();
  napi_value out, files, bytes;
  if (napi_create_array_with_length(env, 2, &out) != napi_ok ||
      napi_create_double(env, static_cast<double>(p.files_done.load()), &files) != napi_ok ||
      napi_create_double(env, static_cast<double>(p.bytes_done.load()), &bytes) != napi_ok ||
      napi_set_element(env, out, 0, files) != napi_ok ||
      napi_set_element(env, out, 1, bytes) != napi_ok) {
    throw_error(env, BindingError(napi_generic_failure, "Failed to report progress"));
    return nullptr;
  }
  return out;
}

// verifyFiles(dir, paths, kinds, sizes, digests, targets, threads, listTree, done)
//   paths: the entries' names joined by "\0"; kinds: Uint8Array, 1 for a
//   link; sizes: Float64Array; digests: Uint8Array of 20 bytes per entry;
//   targets: the links' targets, in entry order, joined by "\0".
// Returns a handle with cancel() and progress() -> [files, bytes]; `done` is
// called once with (statuses, details, tree, files, bytes) or (error).
BindingResult<napi_value> start_verify(napi_env env, napi_callback_info info) {
  VMP_TRY(VerifyArguments args, verify_arguments(env, info));
  const std::string& dir = args.dir;
  const std::pair<const uint8_t*, size_t> kinds(args.kinds.data(), args.kinds.size());
  const std::pair<const double*, size_t> sizes(args.sizes.data(), args.sizes.size());
  const std::pair<const uint8_t*, size_t> digests(args.digests.data(), args.digests.size());
  const std::string& paths = args.paths;
  const std::string& targets = args.targets;
  const uint32_t threads = args.threads;
  const bool list_tree = args.list_tree;
  const size_t count = kinds.second;
  if (sizes.second != count || digests.second != count * 20) {
    return BindingError(napi_invalid_arg, "entry lists differ in length");
  }
  std::vector<std::string> names = split(paths, count);
  size_t link_count = 0;
  for (size_t i = 0; i < count; ++i) link_count += kinds.first[i] == 1;
  std::vector<std::string> link_targets = split(targets, link_count);
  std::vector<verify::Entry> entries(count);
  for (size_t i = 0, link = 0; i < count; ++i) {
    verify::Entry& e = entries[i];
    e.path = std::move(names[i]);
    e.is_symlink = kinds.first[i] == 1;
    const double size = sizes.first[i];
    e.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    std::memcpy(e.sha1.data(), digests.first + i * 20, 20);
    if (e.is_symlink) e.symlink_target = std::move(link_targets[link++]);
  }

  int error = 0;
  const int root = verify::open_root(dir, error);
  if (root < 0) {
    return BindingError(napi_generic_failure,
                        "I/O: cannot open the folder: " + verify::os_message(error));
  }

  auto call = std::make_shared<VerifyCall>();
  VerifyCall* raw = call.get();
  call->run = std::make_unique<verify::Run>(root, std::move(entries), threads, list_tree, [raw] {
    napi_call_threadsafe_function(raw->tsfn, nullptr, napi_tsfn_blocking);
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

  napi_value handle;
  VMP_CHECK(check(napi_create_object(env, &handle), "Failed to create the handle"));
  const napi_property_descriptor methods[] = {
      {"cancel", nullptr, handle_cancel, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"progress", nullptr, handle_progress, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  VMP_CHECK(check(napi_define_properties(env, handle, 2, methods),
                  "Failed to define the handle's methods"));
  auto* held = new CallRef(call);
  const napi_status wrapped = napi_wrap(env, handle, held, finalize_handle, nullptr, nullptr);
  if (wrapped != napi_ok) {
    delete held;
    napi_release_threadsafe_function(call->tsfn, napi_tsfn_abort);
    return BindingError(wrapped, "Failed to wrap the handle");
  }
  if (!call->run->start()) {
    napi_release_threadsafe_function(call->tsfn, napi_tsfn_abort);
    return BindingError(napi_generic_failure, "Failed to start the verify threads");
  }
  return handle;
}

napi_value verify_files(napi_env env, napi_callback_info info) {
  return entry_point(env, [&] { return start_verify(env, info); });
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
