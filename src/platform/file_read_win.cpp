// Whole-file read on Windows: the UTF-8 path becomes UTF-16 for CreateFileW,
// and failures carry the system's own text with its error code.
#include <windows.h>

#include <new>
#include <stdexcept>
#include <string>

#include "io/file_read.hpp"

namespace vorlen_manifests_parser::io {

namespace {

// Strips the line break FormatMessageW ends its texts with.
std::string utf8(const wchar_t* text, int length) {
  while (length > 0 &&
         (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) {
    --length;
  }
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

ParseError os_error(DWORD err) {
  wchar_t text[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT), text,
                     static_cast<DWORD>(sizeof text / sizeof text[0]), nullptr);
  std::string message = utf8(text, static_cast<int>(length));
  if (message.empty()) message = "Unknown error " + std::to_string(err);
  message += " (os error " + std::to_string(err) + ")";
  return ParseError::io(IoError::Category::System, std::move(message));
}

ParseError out_of_memory() {
  return ParseError::io(IoError::Category::System, "out of memory");
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Paths near MAX_PATH and beyond open only in the \\?\ form, which takes a
// full path as is; the same rewrite Node itself does for its own file calls.
std::wstring namespaced(std::wstring path) {
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0 ||
      path.rfind(L"\\\\.\\", 0) == 0) {
    return path;
  }
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return path;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Smallest step by which the buffer grows when a file turns out longer than
// its size said, or has none (a pipe).
constexpr size_t kMinGrowth = 64 * 1024;
// ReadFile takes a 32-bit count.
constexpr size_t kMaxRead = size_t{1} << 30;

}  // namespace

Result<std::vector<uint8_t>> read_whole_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return ParseError::io(IoError::Category::InvalidData,
                          "file name contained an unexpected NUL byte");
  }
  try {
    std::wstring wide;
    if (!path.empty()) {
      if (path.size() > static_cast<size_t>(INT_MAX)) return os_error(ERROR_FILENAME_EXCED_RANGE);
      const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                        static_cast<int>(path.size()), nullptr, 0);
      if (n <= 0) {
        return ParseError::io(IoError::Category::InvalidData, "file name was not valid UTF-8");
      }
      wide.resize(static_cast<size_t>(n));
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                          wide.data(), n);
    }
    wide = namespaced(std::move(wide));

    const Handle file(CreateFileW(wide.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return os_error(GetLastError());

    std::vector<uint8_t> bytes;
    if (GetFileType(file.get()) == FILE_TYPE_DISK) {
      LARGE_INTEGER size{};
      if (!GetFileSizeEx(file.get(), &size)) return os_error(GetLastError());
      if (size.QuadPart > 0) {
        if (static_cast<uint64_t>(size.QuadPart) >= bytes.max_size()) return out_of_memory();
        // One spare byte, so the read that finds the end needs no growth.
        bytes.resize(static_cast<size_t>(size.QuadPart) + 1);
      }
    }
    size_t filled = 0;
    for (;;) {
      if (filled == bytes.size()) {
        const size_t grow = bytes.size() / 2 > kMinGrowth ? bytes.size() / 2 : kMinGrowth;
        if (bytes.max_size() - bytes.size() < grow) return out_of_memory();
        bytes.resize(bytes.size() + grow);
      }
      const size_t want = bytes.size() - filled < kMaxRead ? bytes.size() - filled : kMaxRead;
      DWORD got = 0;
      if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(want), &got, nullptr)) {
        const DWORD err = GetLastError();
        // The writer of a pipe closing is its end of data.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
        return os_error(err);
      }
      if (got == 0) break;
      filled += got;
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
