// SHA-1 on Windows from the system's CNG library: no crypto library to build
// or ship for this target.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <new>
#include <stdexcept>

#include "support/sha1.hpp"

namespace vorlen_manifests_parser::support {

namespace {

// Hash objects of one provider may be made on any thread, so the provider is
// opened once and kept for the life of the process.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
      h = nullptr;
    }
    return h;
  }();
  if (handle == nullptr) throw std::runtime_error("the system's SHA-1 provider is unavailable");
  return handle;
}

void check(NTSTATUS status) {
  if (BCRYPT_SUCCESS(status)) return;
  if (status == static_cast<NTSTATUS>(0xC0000017L)) throw std::bad_alloc();  // STATUS_NO_MEMORY
  throw std::runtime_error("SHA-1 through the system library failed");
}

// BCrypt takes ULONG lengths; longer inputs go in pieces.
void hash_data(BCRYPT_HASH_HANDLE hash, Bytes data) {
  constexpr size_t kPiece = size_t{1} << 30;
  while (!data.empty()) {
    const size_t n = data.size() < kPiece ? data.size() : kPiece;
    check(BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(n), 0));
    data = data.subspan(n);
  }
}

}  // namespace

struct Sha1::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
  check(BCryptCreateHash(provider(), &state_->hash, nullptr, 0, nullptr, 0, 0));
}
Sha1::~Sha1() = default;

void Sha1::update(Bytes data) {
  hash_data(state_->hash, data);
}

std::array<uint8_t, 20> Sha1::finish() {
  std::array<uint8_t, 20> out;
  check(BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0));
  return out;
}

std::array<uint8_t, 20> sha1(Bytes data) {
  Sha1 h;
  h.update(data);
  return h.finish();
}

}  // namespace vorlen_manifests_parser::support
