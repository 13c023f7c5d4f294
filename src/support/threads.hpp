// What guards state shared between threads. A target without threads (the
// WebAssembly build) has nothing to guard, and its C++ library offers no
// std::mutex, so there the guards do nothing.
#pragma once

#include <new>

#if !defined(_LIBCPP_HAS_NO_THREADS)
#include <mutex>
#endif

namespace vorlen_manifests_parser::support {

#if defined(_LIBCPP_HAS_NO_THREADS)
struct Mutex {
  void lock() {}
  void unlock() {}
};
struct LockGuard {
  explicit LockGuard(Mutex&) {}
};
#else
using Mutex = std::mutex;
using LockGuard = std::lock_guard<std::mutex>;
#endif

#if defined(__cpp_exceptions)
// An allocation that failed outside operator new (a C library's own).
[[noreturn]] inline void allocation_failed() {
  throw std::bad_alloc();
}
#else
// Without exceptions: marks the failure for the host, then traps (defined by
// the build that has no exceptions).
[[noreturn]] void allocation_failed();
#endif

}  // namespace vorlen_manifests_parser::support
