#include <windows.h>

#include "platform/cpu.hpp"

namespace vorlen_manifests_parser::platform {

unsigned available_cpus() noexcept {
  // The process mask covers its processor group; a process spanning several
  // groups (over 64 processors) has the whole machine, counted across them.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    const unsigned n = static_cast<unsigned>(__builtin_popcountll(process));
    if (n > 0) return n;
  }
  const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all > 0 ? static_cast<unsigned>(all) : 1;
}

}  // namespace vorlen_manifests_parser::platform
