// SHA-1 (FIPS 180-4), fed in one or several pieces.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "support/text.hpp"

namespace vorlen_manifests_parser::support {

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void update(Bytes data);
  std::array<uint8_t, 20> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::array<uint8_t, 20> sha1(Bytes data);

}  // namespace vorlen_manifests_parser::support
