// The payload of a binary manifest: the header, the payload's bounds, the
// refusal of encrypted payloads, the zlib stream and the digest check.
#pragma once

#include <cstdint>

#include "model/header.hpp"
#include "support/inflate.hpp"
#include "support/result.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser::load {

// Largest final payload we inflate. Each section is capped at 1 GiB and real
// manifests stay far below this; beyond it a tiny stream could make one call
// hold gigabytes that no section could ever read.
inline constexpr uint64_t kMaxInflatedSize = uint64_t{1} << 30;

struct LoadedPayload {
  model::ManifestHeader header;
  // The final payload: either a view into the input (stored payload) or the
  // inflated bytes held in `inflated`. Moving the struct keeps the view valid.
  support::OwnedBytes inflated;
  support::Bytes payload;
};

// Parses the header, cuts the payload out of the input, refuses encrypted
// payloads, inflates the zlib stream and checks the SHA-1 (warning only).
// `input` must outlive the returned value.
Result<LoadedPayload> load_payload(support::Bytes input);

}  // namespace vorlen_manifests_parser::load
