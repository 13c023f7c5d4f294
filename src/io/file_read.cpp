#include "io/file_read.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/file.hpp"
#include "types/header.hpp"

namespace vorlen_manifests_parser::io {

namespace {

ParseError os_error(int err) {
  return ParseError::io(platform::os_error_message(err));
}

ParseError out_of_memory() {
  return ParseError::io("out of memory");
}

ParseError too_large(uint64_t size, uint64_t bound) {
  return ParseError::io("file of " + std::to_string(size) +
                        " bytes exceeds the largest manifest (" + std::to_string(bound) +
                        " bytes)");
}

ParseError stream_too_large(uint64_t bound) {
  return ParseError::io("stream exceeds the largest manifest (" + std::to_string(bound) +
                        " bytes)");
}

// Waits without bound, as a plain blocking read would.
bool wait_forever(void*, int fd) {
  return platform::wait_readable(fd);
}

// ---- bounds -------------------------------------------------------------------

// Header fields the extent depends on: magic, header size, the two payload
// sizes, the storage flags; the shortest header the parse accepts is the
// unversioned one, the longest it reads is the versioned one.
constexpr size_t kHeaderProbe = 41;

int32_t i32_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);  // little-endian hosts only, as the parser
}

// Smallest step by which the buffer grows when a file turns out longer than
// its size said (files under /proc report 0, streams report nothing).
constexpr size_t kMinGrowth = 64 * 1024;

}  // namespace

uint64_t largest_manifest(uint8_t first_byte) {
  return first_byte == '{' ? kMaxJsonManifestSize : kMaxBinaryManifestSize;
}

uint64_t binary_extent(std::span<const uint8_t> prefix) {
  if (prefix.size() < kHeaderProbe) return kMaxBinaryManifestSize;
  const uint8_t* p = prefix.data();
  if (static_cast<uint32_t>(i32_at(p)) != types::kManifestMagic) return kHeaderProbe;
  const int64_t start = i32_at(p + 4);
  const bool compressed = (p[36] & types::kStoredCompressed) != 0;
  const int64_t size = i32_at(p + (compressed ? 12 : 8));
  // Refused by the bounds check whatever follows.
  if (start < 0 || size < 0) return kHeaderProbe;
  // The payload must start inside the input and end within it.
  const auto extent = static_cast<uint64_t>(start + std::max<int64_t>(size, 1));
  return std::max<uint64_t>(extent, kHeaderProbe);
}

Result<std::vector<uint8_t>> read_whole_file(std::string_view path, ReadWait wait) {
  if (path.find('\0') != std::string_view::npos) {
    return ParseError::io("file name contained an unexpected NUL byte");
  }
  if (wait.wait == nullptr) wait.wait = wait_forever;
  try {
    int error = 0;
    platform::InputFile file;
    if (!file.open(std::string(path), error)) return os_error(error);
    platform::FileInfo info;
    if (!file.info(info, error)) return os_error(error);

    std::vector<uint8_t> bytes;
    if (info.regular && info.size > 0) {
      if (info.size > kMaxBinaryManifestSize) return too_large(info.size, kMaxBinaryManifestSize);
      // One spare byte, so the read that finds the end needs no growth.
      bytes.resize(static_cast<size_t>(info.size) + 1);
    }
    // What may be read: the largest manifest of the input's kind, and for a
    // stream in the binary encoding no more than its header says the
    // manifest reaches. The parse never looks further, so its outcome is the
    // same as with every byte, and /dev/zero ends after one header.
    uint64_t bound = kMaxBinaryManifestSize;
    bool kind_known = false;
    bool stop_at_bound = false;
    size_t filled = 0;
    // A FIFO that no writer has opened yet reads as ended; only after a wait
    // (for data, or for a writer that came and went) does an end mean one.
    bool waited = !info.fifo;
    for (;;) {
      if (!kind_known && filled > 0 &&
          (info.regular || bytes[0] == '{' || filled >= kHeaderProbe)) {
        kind_known = true;
        bound = largest_manifest(bytes[0]);
        if (info.regular && info.size > bound) return too_large(info.size, bound);
        if (!info.regular && bytes[0] != '{') {
          bound = std::min(bound, binary_extent({bytes.data(), filled}));
          stop_at_bound = true;
        }
      }
      if (stop_at_bound && filled >= bound) break;
      if (filled > bound) return info.regular ? too_large(filled, bound) : stream_too_large(bound);
      if (filled == bytes.size()) {
        const size_t grow = std::max(bytes.size() / 2, kMinGrowth);
        bytes.resize(bytes.size() + grow);
      }
      uint64_t room = bytes.size() - filled;
      // A stream is read a header at a time until its kind is known, then
      // never past its extent, or one byte past its bound to see it overflow.
      if (!kind_known && !info.regular) room = std::min<uint64_t>(room, kHeaderProbe - filled);
      room = std::min<uint64_t>(room, stop_at_bound ? bound - filled : bound + 1 - filled);
      size_t got = 0;
      using platform::ReadStatus;
      const ReadStatus status =
          file.read_some(bytes.data() + filled, static_cast<size_t>(room), got, error);
      if (status == ReadStatus::Data) {
        filled += got;
      } else if (status == ReadStatus::NotReady || (status == ReadStatus::End && !waited)) {
        waited = true;
        if (!wait.wait(wait.context, file.wait_handle())) {
          return ParseError::io("read abandoned");
        }
      } else if (status == ReadStatus::Failed) {
        return os_error(error);
      } else {
        break;
      }
    }
    bytes.resize(filled);
    return bytes;
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  }
}

}  // namespace vorlen_manifests_parser::io
