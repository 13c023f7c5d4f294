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

namespace {

// The padding in one update: the library's own final step feeds its zeros a
// byte at a time, which costs more than the block itself for the JSON
// route's many short digests.
std::array<uint8_t, 20> finish_digest(SHA1_CTX& ctx) {
  const uint64_t bits = ctx.count;
  const size_t used = static_cast<size_t>(bits >> 3) & 63;
  const size_t zeros = (used < 56 ? 56 : 120) - used;  // the 0x80 byte among them
  uint8_t pad[128] = {0x80};
  for (size_t i = 0; i < 8; ++i) pad[zeros + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  SHA1Update(&ctx, pad, zeros + 8);
  std::array<uint8_t, 20> out;
  for (size_t i = 0; i < 20; ++i) {
    out[i] = static_cast<uint8_t>(ctx.state[i >> 2] >> ((3 - (i & 3)) * 8));
  }
  return out;
}

}  // namespace

Sha1::Sha1() : state_(std::make_unique<State>()) {
  SHA1Init(&state_->ctx);
}
Sha1::~Sha1() = default;

void Sha1::update(Bytes data) {
  if (!data.empty()) SHA1Update(&state_->ctx, data.data(), data.size());
}

std::array<uint8_t, 20> Sha1::finish() {
  return finish_digest(state_->ctx);
}

std::array<uint8_t, 20> sha1(Bytes data) {
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  if (!data.empty()) SHA1Update(&ctx, data.data(), data.size());
  return finish_digest(ctx);
}

}  // namespace vorlen_manifests_parser::support
