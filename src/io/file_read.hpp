// Whole-file read of a manifest. Host-free: the asynchronous export runs this
// on its blocking pool.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vorlen_manifests_parser::io {

// Reads the file at `path`, taken byte for byte as given. Failures are I/O
// ParseErrors carrying the system's text and number, e.g.
// "No such file or directory (os error 2)"; a path holding a NUL byte is
// refused before the file system is asked anything.
Result<std::vector<uint8_t>> read_whole_file(std::string_view path);

}  // namespace vorlen_manifests_parser::io
