/*
 * Runs the work in a forked child and reports how far its address space peaked above the starting
 * size. The child sends the difference through a pipe, and the parent reads it, reaps the child
 * and turns a failed run into -1. The Windows branch has stubs only.
 */
#include "memory_probe.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>

namespace vorlen_manifests_parser::testing {

#ifdef _WIN32
// Needs fork() and /proc.
bool address_space_probe_available() {
  return false;
}
int64_t peak_address_space_growth_kib(const std::function<void()>&) {
  return -1;
}
#else
bool address_space_probe_available() {
  return true;
}

namespace {
// A field of /proc/self/status in KiB ("VmSize", "VmPeak"), or -1.
int64_t status_kib(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t value = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    // The colon check stops a longer field name with the same beginning from matching.
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      long long v = -1;
      if (std::sscanf(line + n + 1, "%lld", &v) == 1) value = v;
      break;
    }
  }
  std::fclose(f);
  return value;
}
}  // namespace

int64_t peak_address_space_growth_kib(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fds[0]);
    // A fresh child's peak starts at its current size.
    const int64_t before = status_kib("VmSize");
    work();
    const int64_t peak = status_kib("VmPeak");
    const int64_t growth = before < 0 || peak < 0 ? -1 : peak - before;
    const ssize_t w = write(fds[1], &growth, sizeof growth);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, so pending output
    // isn't written twice.
    _exit(w == sizeof growth ? 0 : 1);
  }
  // With this end still open, read() would block forever if the child died without writing.
  close(fds[1]);
  int64_t growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return growth;
}
#endif

}  // namespace vorlen_manifests_parser::testing
