#include "io/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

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
  return ParseError::io(IoError::Category::System, std::move(message));
}

ParseError out_of_memory() {
  return ParseError::io(IoError::Category::System, "out of memory");
}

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

// Smallest step by which the buffer grows when a file turns out longer than
// its size said (files under /proc report 0).
constexpr size_t kMinGrowth = 64 * 1024;

}  // namespace

Result<std::vector<uint8_t>> read_whole_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return ParseError::io(IoError::Category::InvalidData,
                          "file name contained an unexpected NUL byte");
  }
  try {
    const std::string c_path(path);
    int raw;
    do {
      raw = ::open(c_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return os_error(errno);
    const Fd fd(raw);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);

    std::vector<uint8_t> bytes;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      if (static_cast<uint64_t>(st.st_size) > bytes.max_size()) return out_of_memory();
      // One spare byte, so the read that finds the end needs no growth.
      bytes.resize(static_cast<size_t>(st.st_size) + 1);
    }
    size_t filled = 0;
    for (;;) {
      if (filled == bytes.size()) {
        const size_t grow = bytes.size() / 2 > kMinGrowth ? bytes.size() / 2 : kMinGrowth;
        if (bytes.max_size() - bytes.size() < grow) return out_of_memory();
        bytes.resize(bytes.size() + grow);
      }
      const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      if (got == 0) break;
      filled += static_cast<size_t>(got);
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
