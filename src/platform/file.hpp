// Reading a file by path: the calls the whole-file reader (io/file_read) makes
// of the operating system. Error codes are the system's own (errno, or the
// Windows error code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlen_manifests_parser::platform {

// The system's text for `error`, then " (os error N)".
std::string os_error_message(int error);

struct FileInfo {
  bool regular = false;
  // A stream whose writer may not have come yet (a POSIX FIFO).
  bool fifo = false;
  uint64_t size = 0;
};

enum class ReadStatus { Data, End, NotReady, Failed };

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens `path` (UTF-8, no NUL) for reading. Never blocks: a FIFO with no
  // writer opens at once, and its reads report NotReady instead. False, with
  // `error` set, on failure.
  bool open(const std::string& path, int& error);
  bool info(FileInfo& out, int& error) const;
  // One read into `at`: how many bytes came, or why none did.
  ReadStatus read_some(uint8_t* at, size_t room, size_t& got, int& error);
  // What a wait for NotReady data waits on; -1 where reads never say so.
  int wait_handle() const;

 private:
  intptr_t handle_ = -1;
};

// Waits until `fd` is readable or its writer is gone, without bound.
bool wait_readable(int fd);

}  // namespace vorlen_manifests_parser::platform
