// Measures how much address space a piece of work claims at its peak, in a
// forked child so that earlier tests leave no high-water mark behind.
//
// Reservations show up here even when no page of them is ever touched (a
// vector::reserve, say), which resident-set figures would miss. Small
// allocations served from memory the heap already holds do not show, so use
// this for ceilings of megabytes, not bytes.
#pragma once

#include <cstdint>
#include <functional>

namespace vorlen_manifests_parser::testing {

// False where the probe cannot work (Windows: no fork, no /proc).
bool address_space_probe_available();

// Peak growth of the address space while `work` runs, in KiB; -1 when the
// child could not be run or measured.
int64_t peak_address_space_growth_kib(const std::function<void()>& work);

}  // namespace vorlen_manifests_parser::testing
