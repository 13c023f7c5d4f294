// What the three binary sections share: the size check on their leading u32.
#pragma once

#include <cstdint>
#include <string>

#include "support/log.hpp"
#include "support/result.hpp"

namespace vorlen_manifests_parser::types {

// The largest section (and so the largest body take) the format allows.
inline constexpr uint32_t kMaxSectionSize = 0x40000000;

inline Status check_section_size(uint32_t size) {
  if (size >= 1 && size <= kMaxSectionSize) return ok_status();
  return ParseError::invalid_data(
      log::format("Invalid data size: {} (0x{}). Must be between 1 and 1GB", size, log::Hex{size}));
}

}  // namespace vorlen_manifests_parser::types
