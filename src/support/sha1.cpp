#include "support/sha1.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace vorlen_manifests_parser::support {

namespace {
// process.exit() does not unload us: parses on other threads may still be
// running while exit handlers run, and the library would tear its state down
// in one of them. It is told to keep it, once, when the module is loaded and
// so before any digest is taken.
[[maybe_unused]] const bool g_library_kept = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}  // namespace

// The low-level context avoids EVP's per-call allocation and provider lookup;
// OpenSSL 3 marks it deprecated but keeps it, and its speed is the same.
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
