/*
 * Counts the CPUs in the affinity mask on Linux, falling back to the standard library's hardware
 * count.
 */
#include <sched.h>

#include <thread>

#include "platform/cpu.hpp"

namespace vorlen_manifests_parser::platform {

unsigned available_cpus() noexcept {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when it cannot tell.
  return n > 0 ? n : 1;
}

}  // namespace vorlen_manifests_parser::platform
