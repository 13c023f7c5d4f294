// Files on Windows: the UTF-8 path becomes UTF-16 for CreateFileW, and
// failures carry the system's own text with its error code.
#include <windows.h>

#include <string>

#include "platform/file.hpp"

namespace vorlen_manifests_parser::platform {

namespace {

HANDLE as_handle(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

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

// ReadFile takes a 32-bit count.
constexpr size_t kMaxRead = size_t{1} << 30;

}  // namespace

std::string os_error_message(int error) {
  wchar_t text[512];
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT), text,
                     static_cast<DWORD>(sizeof text / sizeof text[0]), nullptr);
  // FormatMessageW ends its texts with a line break.
  while (length > 0 &&
         (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) {
    --length;
  }
  std::string message;
  if (length > 0) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    if (n > 0) {
      message.resize(static_cast<size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), n, nullptr,
                          nullptr);
    }
  }
  if (message.empty()) message = "Unknown error " + std::to_string(error);
  return message + " (os error " + std::to_string(error) + ")";
}

InputFile::~InputFile() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
}

bool InputFile::open(const std::string& path, int& error) {
  std::wstring wide;
  if (!path.empty()) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                      static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0) {
      // No file can have this name: Windows names are Unicode text.
      error = ERROR_NO_UNICODE_TRANSLATION;
      return false;
    }
    wide.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        wide.data(), n);
  }
  wide = namespaced(std::move(wide));
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool InputFile::info(FileInfo& out, int& error) const {
  out = FileInfo();
  if (GetFileType(as_handle(handle_)) != FILE_TYPE_DISK) return true;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(as_handle(handle_), &size)) {
    error = static_cast<int>(GetLastError());
    return false;
  }
  out.regular = true;
  out.size = size.QuadPart > 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
  return true;
}

ReadStatus InputFile::read_some(uint8_t* at, size_t room, size_t& got, int& error) {
  DWORD n = 0;
  if (!ReadFile(as_handle(handle_), at, static_cast<DWORD>(room < kMaxRead ? room : kMaxRead), &n,
                nullptr)) {
    const DWORD e = GetLastError();
    // A pipe whose writer has closed has ended.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return ReadStatus::End;
    error = static_cast<int>(e);
    return ReadStatus::Failed;
  }
  if (n == 0) return ReadStatus::End;
  got = n;
  return ReadStatus::Data;
}

// Reads block until data comes; there is nothing to wait on.
int InputFile::wait_handle() const {
  return -1;
}

bool wait_readable(int) {
  return true;
}

}  // namespace vorlen_manifests_parser::platform
