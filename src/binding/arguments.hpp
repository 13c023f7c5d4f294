// Conversion of the exported functions' arguments into native values.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "binding/errors.hpp"

namespace vorlen_manifests_parser::binding {

// The first argument of the call (the host's `undefined` when none was
// passed); further arguments are ignored.
BindingResult<napi_value> first_argument(napi_env env, napi_callback_info info);

// The value's UTF-8 bytes, exactly as the host gives them. A non-string fails
// with the host's status and a message describing the value ("Number 42 ",
// "Object {…}", "function f(..) ", …). A JavaScript exception raised while the
// description is built is cleared and carried in the error, to be thrown again.
BindingResult<std::string> string_argument(napi_env env, napi_value value);

// The call protocol of the exports that take a path: the first argument,
// converted to a string.
BindingResult<std::string> path_argument(napi_env env, napi_callback_info info);

// A Buffer argument, kept alive by a reference while its bytes are used.
class BufferArgument {
 public:
  static BindingResult<BufferArgument> from(napi_env env, napi_value value);

  BufferArgument(BufferArgument&& other) noexcept;
  BufferArgument& operator=(BufferArgument&&) = delete;
  BufferArgument(const BufferArgument&) = delete;
  ~BufferArgument();

  std::span<const uint8_t> bytes() const { return {data_, length_}; }

  // True unless the host says the bytes lie in an ArrayBuffer of this
  // thread's own: memory of a SharedArrayBuffer may change under the parse,
  // from another thread, while the call lasts.
  bool may_be_shared() const { return may_be_shared_; }

  // Drops the reference. Failures are thrown into the environment and the
  // call goes on. Runs at most once; the destructor calls it if nobody did.
  // Only on the JavaScript thread of the call that made it, as every export
  // that takes a Buffer is.
  void release();

 private:
  BufferArgument(napi_env env, napi_ref ref, const uint8_t* data, size_t length, bool shared)
      : env_(env), ref_(ref), data_(data), length_(length), may_be_shared_(shared) {}

  napi_env env_;
  napi_ref ref_;
  const uint8_t* data_;
  size_t length_;
  bool may_be_shared_;
};

// A method call's receiver and its first `count` (at most 5) arguments; fewer
// fails with "{method} takes {count} arguments".
struct MethodArguments {
  napi_value self = nullptr;
  std::array<napi_value, 5> argv{};
};
BindingResult<MethodArguments> method_arguments(napi_env env, napi_callback_info info, size_t count,
                                                const char* method);

// The arguments of a verify handle's calls, which lib/verify.js makes. The
// typed arrays' memory is the host's, valid while the call lasts.
// handle.add(names, kinds, sizes, digests, targets): the records' '\0'-joined
// names, their kinds and sizes, the files' SHA-1s (40 hexadecimal digits
// each, back to back), and the links' '\0'-joined targets.
struct VerifyEntries {
  std::string names;
  std::span<const uint8_t> kinds;
  std::span<const double> sizes;
  std::string digests;
  std::string targets;
};
BindingResult<VerifyEntries> verify_entries(napi_env env, const MethodArguments& call);
// handle.start(dir, threads, listExtra, done).
struct VerifyStart {
  std::string dir;
  uint32_t threads = 1;
  bool list_extra = false;
  napi_value done = nullptr;
};
BindingResult<VerifyStart> verify_start(napi_env env, const MethodArguments& call);

}  // namespace vorlen_manifests_parser::binding
