#include <chrono>
#include <cstdint>
#include <span>

#include "platform/random.hpp"

namespace vorlen_manifests_parser::platform {

const support::RandomKeys& process_random_keys() {
  static const support::RandomKeys keys = [] {
    uint64_t words[2] = {0, 0};
    if (!system_random(reinterpret_cast<uint8_t*>(words), sizeof words)) {
      // No random source at all: the clock and this process's addresses
      // still differ between runs, which keeps the keys unguessable enough
      // that crafted input cannot aim at one bucket in advance.
      uint64_t now =
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      uint64_t wall =
          static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
      words[0] = now ^ reinterpret_cast<uintptr_t>(&words);
      words[1] = wall ^ reinterpret_cast<uintptr_t>(&system_random);
      words[1] = support::siphash13(
          words[0], words[1],
          std::span<const uint8_t>(reinterpret_cast<uint8_t*>(words), sizeof words));
    }
    return support::RandomKeys{words[0], words[1]};
  }();
  return keys;
}

}  // namespace vorlen_manifests_parser::platform
