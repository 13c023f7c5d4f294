// The operating system's random source, for keys no input may guess.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlen_manifests_parser::platform {

// Fills `out` with `size` random bytes; false when the system gave none.
bool system_random(uint8_t* out, size_t size) noexcept;

}  // namespace vorlen_manifests_parser::platform
