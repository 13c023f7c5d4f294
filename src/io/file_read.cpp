#include "io/file_read.hpp"

#include <algorithm>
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

// Enough of the input to know its kind and, for a binary manifest, its
// extent.
constexpr size_t kHeaderProbe = types::kLongestHeader;

// Smallest step by which the buffer grows when a file turns out longer than
// its size said (files under /proc report 0, streams report nothing).
constexpr size_t kMinGrowth = 64 * 1024;

}  // namespace

uint64_t largest_manifest(uint8_t first_byte) {
  return first_byte == '{' ? kMaxJsonManifestSize : kMaxBinaryManifestSize;
}

uint64_t binary_extent(std::span<const uint8_t> prefix) {
  return std::min(types::binary_extent(prefix), kMaxBinaryManifestSize);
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

    if (info.regular && info.size > kMaxBinaryManifestSize) {
      return too_large(info.size, kMaxBinaryManifestSize);
    }
    // What may be read: the largest manifest of the input's kind, and for the
    // binary encoding no more than its header says the manifest reaches. The
    // parse never looks further, so its outcome is the same as with every
    // byte, and neither a sparse tail nor /dev/zero is read or held. The kind
    // is known from the first bytes, so they are read before anything larger
    // is reserved.
    std::vector<uint8_t> bytes;
    if (info.regular && info.size > 0) {
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(info.size, kHeaderProbe)));
    }
    uint64_t bound = kMaxBinaryManifestSize;
    bool kind_known = false;
    bool stop_at_bound = false;
    size_t filled = 0;
    // A FIFO that no writer has opened yet reads as ended; only after a wait
    // (for data, or for a writer that came and went) does an end mean one.
    bool waited = !info.fifo;
    for (;;) {
      if (!kind_known && filled > 0 && (bytes[0] == '{' || filled >= kHeaderProbe)) {
        kind_known = true;
        bound = largest_manifest(bytes[0]);
        if (info.regular && info.size > bound) return too_large(info.size, bound);
        if (bytes[0] != '{') {
          bound = std::min(bound, binary_extent({bytes.data(), filled}));
          stop_at_bound = true;
        }
        if (info.regular) {
          // As much as the file holds and may be read, with one spare byte so
          // that the read that finds the end needs no growth.
          const uint64_t want = std::min(info.size + 1, stop_at_bound ? bound : bound + 1);
          if (want > bytes.size()) bytes.resize(static_cast<size_t>(want));
        }
      }
      if (stop_at_bound && filled >= bound) break;
      if (filled > bound) return info.regular ? too_large(filled, bound) : stream_too_large(bound);
      if (filled == bytes.size()) {
        const size_t grow = std::max(bytes.size() / 2, kMinGrowth);
        bytes.resize(bytes.size() + grow);
      }
      uint64_t room = bytes.size() - filled;
      // An input is read a header at a time until its kind is known, then
      // never past its extent, or one byte past its bound to see it overflow.
      if (!kind_known) room = std::min<uint64_t>(room, kHeaderProbe - filled);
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
