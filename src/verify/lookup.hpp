// What a verify run needs of the operating system, implemented once per
// system in src/platform/install_lookup_*.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/install_check.hpp"

namespace vorlen_manifests_parser::verify {

inline Finding status_only(Status s) {
  Finding f;
  f.status = s;
  return f;
}

// Unreadable, with the system's message for its error code.
Finding unreadable(int error);
// Unreadable for want of memory.
Finding out_of_memory();

// Checks `entry` beneath `root`; its path has already passed path_refusal.
Finding lookup_entry(int root, const Entry& entry, std::vector<uint8_t>& buffer,
                     Progress& progress);

}  // namespace vorlen_manifests_parser::verify
