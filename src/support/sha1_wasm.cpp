#include <sha1.h>

#include "support/sha1.hpp"

namespace vorlen_manifests_parser::support {

// The WebAssembly build has no system library to ask: libmd's portable
// SHA-1, built for the target from its source package, digests inside the
// module, so that the many short digests of the JSON route cost no call out
// to the host.
struct Sha1::State {
  SHA1_CTX ctx;
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
  SHA1Init(&state_->ctx);
}
Sha1::~Sha1() = default;

void Sha1::update(Bytes data) {
  if (!data.empty()) SHA1Update(&state_->ctx, data.data(), data.size());
}

std::array<uint8_t, 20> Sha1::finish() {
  std::array<uint8_t, 20> out;
  SHA1Final(out.data(), &state_->ctx);
  return out;
}

std::array<uint8_t, 20> sha1(Bytes data) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  if (!data.empty()) SHA1Update(&ctx, data.data(), data.size());
  std::array<uint8_t, 20> out;
  SHA1Final(out.data(), &ctx);
  return out;
}

}  // namespace vorlen_manifests_parser::support
