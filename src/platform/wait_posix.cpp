/*
 * Waits for input with poll while also watching a cancel pipe. The byte written to the pipe is not
 * read back here, so one signal releases all waiters.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>

#include "platform/wait.hpp"

namespace vorlen_manifests_parser::platform {

bool make_cancel_pipe(int& read_end, int& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_end = fds[0];
  write_end = fds[1];
  return true;
}

void signal_cancel(int write_end) {
  if (write_end < 0) return;
  const char byte = 1;
  // The pipe is non-blocking: if it is full, the write fails and the loop ends, with the read end
  // already readable.
  while (::write(write_end, &byte, 1) < 0 && errno == EINTR) {
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool poll_readable(int fd, int cancel) {
  pollfd p[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, cancel >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // the read itself reports what is wrong
    // Checked first, so cancelling wins when both are ready.
    if (cancel >= 0 && p[1].revents != 0) return false;
    if (p[0].revents != 0) return true;
  }
}

void return_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace vorlen_manifests_parser::platform
