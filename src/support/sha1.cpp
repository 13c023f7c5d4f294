#include "support/sha1.hpp"

#include <openssl/sha.h>

namespace vorlen_manifests_parser::support {

// The low-level context avoids EVP's per-call allocation and provider lookup;
// OpenSSL 3 marks it deprecated but keeps it, and its speed is the same. It
// also never initialises the library: only the digest and the CPU feature
// probe are linked in (about 20 KiB, not the 1.5 MiB that initialisation
// drags along), and no exit handler can tear state down under a running
// parse in our worker threads when the process exits.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Sha1::State {
  SHA_CTX ctx;
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
  SHA1_Init(&state_->ctx);
}
Sha1::~Sha1() = default;

void Sha1::update(Bytes data) {
  if (!data.empty()) SHA1_Update(&state_->ctx, data.data(), data.size());
}

std::array<uint8_t, 20> Sha1::finish() {
  std::array<uint8_t, 20> out;
  SHA1_Final(out.data(), &state_->ctx);
  return out;
}

std::array<uint8_t, 20> sha1(Bytes data) {
  // A context on the stack: the one-shot call goes through a library-wide lock.
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  if (!data.empty()) SHA1_Update(&ctx, data.data(), data.size());
  std::array<uint8_t, 20> out;
  SHA1_Final(out.data(), &ctx);
  return out;
}
#pragma GCC diagnostic pop

}  // namespace vorlen_manifests_parser::support
