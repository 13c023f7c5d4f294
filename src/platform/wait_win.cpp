#include "platform/wait.hpp"

namespace vorlen_manifests_parser::platform {

// Windows files never report data as not ready (platform/file_win.cpp): a
// read blocks in ReadFile, and there is no wait to abandon.
bool make_cancel_pipe(int&, int&) {
  return false;
}
void signal_cancel(int) {}
void close_fd(int& fd) {
  fd = -1;
}
bool poll_readable(int, int) {
  return true;
}

// The system heap gives back what it can on its own.
void return_free_memory() {}

}  // namespace vorlen_manifests_parser::platform
