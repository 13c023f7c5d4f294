// Whole-file read of a manifest. Host-free: the asynchronous export runs this
// on its blocking pool.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vorlen_manifests_parser::io {

// The largest inputs a read takes. A binary manifest reaches at most as far
// as its header's size (i32) and its payload's size (i32) say; a JSON
// manifest (first byte "{") has no header, so it gets a fixed ceiling, the
// same as one binary section.
inline constexpr uint64_t kMaxBinaryManifestSize = 2 * uint64_t{0x7FFFFFFF};
inline constexpr uint64_t kMaxJsonManifestSize = uint64_t{1} << 30;

// The bound above for an input that starts with `first_byte`.
uint64_t largest_manifest(uint8_t first_byte);

// How far into a binary input the parse can ever look, judged from its first
// bytes (the header parser's measure), within the binary bound.
uint64_t binary_extent(std::span<const uint8_t> prefix);

// How a read waits for a file that has no data yet (a FIFO, a terminal):
// `wait(context, fd)` returns once `fd` is readable or its writer is gone,
// true, or false when the read is to be abandoned. The default waits for ever.
struct ReadWait {
  bool (*wait)(void* context, int fd) = nullptr;
  void* context = nullptr;
};

// Reads the file at `path`, taken byte for byte as given. Failures are I/O
// ParseErrors carrying the system's text and number, e.g.
// "No such file or directory (os error 2)"; a path holding a NUL byte is
// refused before the file system is asked anything. A regular file larger
// than its kind's bound is refused by its size, after its first bytes only;
// any other file (a device, a FIFO) is read as far as the bound. A binary
// manifest, file or stream, is read only as far as its header's extent.
Result<std::vector<uint8_t>> read_whole_file(std::string_view path, ReadWait wait = {});

}  // namespace vorlen_manifests_parser::io
