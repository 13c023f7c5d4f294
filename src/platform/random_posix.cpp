/*
 * Fills a buffer from a source chosen at compile time: getrandom with a device file behind it on
 * Linux, getentropy on the systems named next, std::random_device elsewhere.
 */
#if defined(__linux__)
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__wasi__)
#include <sys/random.h>
#include <unistd.h>
#else
#include <random>
#endif

#include "platform/random.hpp"

namespace vorlen_manifests_parser::platform {

// The kernel call directly: std::random_device goes through the newest C
// library entry points, which older systems lack.
bool system_random(uint8_t* out, size_t size) noexcept {
#if defined(__linux__)
  size_t done = 0;
  while (done < size) {
    // May return fewer bytes than asked: 10 of 16 leaves 6 to request at out + 10.
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // ENOSYS before Linux 3.17, or blocked by a sandbox
    }
  }
  if (done == size) return true;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Starts over, overwriting any bytes getrandom left.
  done = 0;
  while (done < size) {
    ssize_t n = read(fd, out + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  close(fd);
  return done == size;
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__wasi__)
  // getentropy rejects requests above 256 bytes, so a larger size is false without a call.
  return size <= 256 && getentropy(out, size) == 0;
#else
  // Both construction and draws may throw, and an exception leaving a noexcept function would
  // terminate the process.
  try {
    std::random_device rd;
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(rd());
    return true;
  } catch (...) {
    return false;
  }
#endif
}

}  // namespace vorlen_manifests_parser::platform
