#include "io/file_read.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "types/header.hpp"

// The XSI variant fills the caller's buffer on every libc; glibc exports it
// under this name when the GNU one is the default.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

namespace vorlen_manifests_parser::io {

namespace {

ParseError os_error(int err) {
  char text[256];
  if (__xpg_strerror_r(err, text, sizeof text) != 0) text[0] = '\0';
  std::string message =
      text[0] != '\0' ? std::string(text) : "Unknown error " + std::to_string(err);
  message += " (os error " + std::to_string(err) + ")";
  return ParseError::io(std::move(message));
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

// ---- the platform's file calls, kept together -------------------------------

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Never blocks: a FIFO with no writer opens at once, and its reads wait in
// wait_readable instead, where a caller can give up.
int open_for_read(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct FileInfo {
  bool regular = false;
  bool fifo = false;
  uint64_t size = 0;
};

bool file_info(int fd, FileInfo& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out.regular = S_ISREG(st.st_mode);
  out.fifo = S_ISFIFO(st.st_mode);
  out.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

enum class ReadStatus { Data, End, NotReady, Failed };

// One read into `at`: how many bytes came, or why none did (errno set).
ReadStatus read_some(int fd, uint8_t* at, size_t room, size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd, at, room);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return ReadStatus::Data;
    }
    if (n == 0) return ReadStatus::End;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadStatus::NotReady;
    return ReadStatus::Failed;
  }
}

// Waits without bound, as a plain blocking read would.
bool wait_forever(void*, int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0 || errno != EINTR) return true;
  }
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
    const int raw = open_for_read(std::string(path));
    if (raw < 0) return os_error(errno);
    const Fd fd(raw);
    FileInfo info;
    if (!file_info(fd.get(), info)) return os_error(errno);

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
      const ReadStatus status =
          read_some(fd.get(), bytes.data() + filled, static_cast<size_t>(room), got);
      if (status == ReadStatus::Data) {
        filled += got;
      } else if (status == ReadStatus::NotReady || (status == ReadStatus::End && !waited)) {
        waited = true;
        if (!wait.wait(wait.context, fd.get())) {
          return ParseError::io("read abandoned");
        }
      } else if (status == ReadStatus::Failed) {
        return os_error(errno);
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
