// The operating system's random source, for keys no input may guess.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/siphash.hpp"

namespace vorlen_manifests_parser::platform {

// Fills `out` with `size` random bytes; false when the system gave none.
bool system_random(uint8_t* out, size_t size) noexcept;

// Two random 64-bit keys drawn once per process, for tables keyed by input.
const support::RandomKeys& process_random_keys();

}  // namespace vorlen_manifests_parser::platform
