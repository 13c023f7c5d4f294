// Texts of the records printed as callers see them, for test messages and
// comparable descriptions.
#pragma once

#include <ostream>

#include "model/text.hpp"

namespace vorlen_manifests_parser::model {

inline std::ostream& operator<<(std::ostream& os, const Text& t) {
  return os << t.decoded();
}

}  // namespace vorlen_manifests_parser::model
