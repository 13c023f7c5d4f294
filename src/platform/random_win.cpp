/*
 * Fills the buffer from the system's preferred generator in pieces of at most 0x10000000 bytes,
 * since BCryptGenRandom takes a 32-bit length; one failed piece fails the call.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "platform/random.hpp"

namespace vorlen_manifests_parser::platform {

bool system_random(uint8_t* out, size_t size) noexcept {
  while (size > 0) {
    const ULONG n = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += n;
    size -= n;
  }
  return true;
}

}  // namespace vorlen_manifests_parser::platform
