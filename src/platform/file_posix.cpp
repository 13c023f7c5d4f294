/*
 * Opens, sizes and reads a file through a POSIX descriptor, handing failures back as errno values.
 * The descriptor is non-blocking, so a read may give NotReady; the caller can then pass
 * wait_handle() to wait_readable and read again. Open, read and poll calls interrupted by a signal
 * are repeated.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.hpp"

// The XSI variant fills the caller's buffer on every libc; glibc exports it
// under this name when the GNU one is the default.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

namespace vorlen_manifests_parser::platform {

std::string os_error_message(int error) {
  char text[256];
  // An emptied buffer selects the numbered fallback text below.
  if (__xpg_strerror_r(error, text, sizeof text) != 0) text[0] = '\0';
  std::string message =
      text[0] != '\0' ? std::string(text) : "Unknown error " + std::to_string(error);
  return message + " (os error " + std::to_string(error) + ")";
}

InputFile::~InputFile() {
  // Descriptor 0 is valid, so only a negative handle means nothing was opened.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::open(const std::string& path, int& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return false;
  }
  handle_ = fd;
  return true;
}

bool InputFile::info(FileInfo& out, int& error) const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    error = errno;
    return false;
  }
  out.regular = S_ISREG(st.st_mode);
  out.fifo = S_ISFIFO(st.st_mode);
  out.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

ReadStatus InputFile::read_some(uint8_t* at, size_t room, size_t& got, int& error) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), at, room);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return ReadStatus::Data;
    }
    if (n == 0) return ReadStatus::End;
    if (errno == EINTR) continue;
    // No data yet is not a failure, so `error` and `got` stay untouched.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadStatus::NotReady;
    error = errno;
    return ReadStatus::Failed;
  }
}

int InputFile::wait_handle() const {
  return static_cast<int>(handle_);
}

bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    // Only an interruption restarts the wait. What woke poll is not examined, so the next read has
    // to tell data from end.
    if (::poll(&p, 1, -1) >= 0 || errno != EINTR) return true;
  }
}

}  // namespace vorlen_manifests_parser::platform
