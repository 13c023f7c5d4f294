// What a verify handle's calls share (verify_entry.cpp: the run and its
// end; verify_entries.cpp: the entries handed over before it starts).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/errors.hpp"
#include "verify/install_check.hpp"

namespace vorlen_manifests_parser::binding {

// One call: the entries handed over in batches, then the run and the
// thread-safe function that brings its end back to the JavaScript thread.
// Shared by the handle object and that function.
struct VerifyCall {
  // Guards `closed`: once the environment is going, the run's threads no
  // longer call the thread-safe function, which the host frees with it.
  std::mutex mutex;
  bool closed = false;
  napi_threadsafe_function tsfn = nullptr;
  // The environment's teardown cancels and joins the run (teardown()) while
  // this is set; the run's end removes it.
  bool hooked = false;
  verify::EntryList entries;
  std::vector<std::string> known;
  // What progress reports count: the entries looked up (refused names are
  // not) and the bytes of their files.
  double files_total = 0;
  double bytes_total = 0;
  // Entries from a view: each one's name as its record shows it, back to
  // back (ends flagged as result::Columns flags them), and the targets of
  // links whose record shows another text than the one looked up.
  std::string shown_bytes;
  std::vector<uint64_t> shown_ends;
  std::vector<std::pair<size_t, std::string>> shown_targets;
  // The findings laid out for JavaScript, made on the run's own thread once
  // it is over (see compact_outcome); the delivery only copies them.
  struct Outcome {
    std::vector<uint8_t> statuses;
    std::vector<double> indices, sizes;
    std::vector<std::string> texts;
    // Per entry with details: what it was checked against (the size; the
    // SHA-1 in hexadecimal, else empty), and for each link that differs, in
    // order, the target its record shows.
    std::vector<double> expected_sizes;
    std::vector<std::string> expected_texts;
    std::vector<std::string> expected_targets;
    std::vector<std::string> unlisted;
    bool lacked_memory = false;
  } outcome;
  // Last: destroyed first, so the threads are joined before anything they
  // use goes.
  std::unique_ptr<verify::Run> run;
};
using CallRef = std::shared_ptr<VerifyCall>;

// The call behind a handle method's `this`.
BindingResult<VerifyCall*> call_of(napi_env env, napi_value self);

// The handle's methods that hand entries over (verify_entries.cpp).
BindingResult<napi_value> add_entries(napi_env env, napi_callback_info info);
BindingResult<napi_value> add_view_entries(napi_env env, napi_callback_info info);
BindingResult<napi_value> shown_names(napi_env env, napi_callback_info info);
BindingResult<napi_value> entry_totals(napi_env env, napi_callback_info info);

}  // namespace vorlen_manifests_parser::binding
