#include <thread>

#include "platform/cpu.hpp"

namespace vorlen_manifests_parser::platform {

unsigned available_cpus() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace vorlen_manifests_parser::platform
