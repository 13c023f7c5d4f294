// A Manifest as one comparable text: every field of every record, texts as
// callers see them, so two parses can be compared whatever they gave.
#pragma once

#include <string>

#include "lib.hpp"

namespace vorlen_manifests_parser::testing {

std::string describe(const Manifest& m);
// describe() of a value, "error " and the text of a failure.
std::string outcome(const Result<Manifest>& r);

}  // namespace vorlen_manifests_parser::testing
