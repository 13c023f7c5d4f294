// What the runtime's blocking pool needs of the system to wait for a file
// that has no data yet, in a way shutdown can abandon.
#pragma once

namespace vorlen_manifests_parser::platform {

// A pipe that becomes readable, for good, once signal_cancel writes to it.
// False where there is none (Windows: reads there block in the read itself).
bool make_cancel_pipe(int& read_end, int& write_end);
void signal_cancel(int write_end);
// Closes a descriptor of the pipe; -1 is ignored and `fd` becomes -1.
void close_fd(int& fd);

// Until `fd` is readable (true) or `cancel` is (false).
bool poll_readable(int fd, int cancel);

// Hands memory freed after a burst back to the system, where the allocator
// keeps it otherwise.
void return_free_memory();

}  // namespace vorlen_manifests_parser::platform
