// What the three binary sections share: the size check on their leading u32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "parser/reader.hpp"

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

// Takes the body that follows a section's 4-byte size field: as many bytes as
// remain, never more. A short body is not an error; the fields that do not fit
// fail on their own. `what` and `reader` name the section in the log lines.
inline support::Bytes take_section_body(parser::ManifestReader& payload, uint32_t data_size,
                                        std::string_view target, std::string_view what,
                                        std::string_view reader) {
  const uint32_t body_len = data_size < 4 ? 0 : data_size - 4;
  const support::Bytes body = payload.read_bytes(body_len);
  if (body.size() < body_len) {
    VMP_DEBUG(
        target,
        "Warning: Expected {} bytes but only {} bytes available for {}. Using available data.",
        body_len, body.size(), what);
  }
  VMP_DEBUG(target, "{}: using limited reader with {} bytes", reader, body_len);
  return body;
}

}  // namespace vorlen_manifests_parser::types
