// Lookups for verify on Windows. As on POSIX, every one is relative to an
// open folder handle (NtCreateFile with a root directory) and opens each
// segment without following a reparse point (symbolic link, junction, mount
// point), so no entry can reach outside the root however the tree changes
// while we look. Root handles travel as int: Windows keeps handle values
// within 32 bits so that they can be shared with 32-bit processes.
#include <windows.h>
// windows.h first: winternl.h needs its types.
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "support/sha1.hpp"
#include "verify/lookup.hpp"

namespace vorlen_manifests_parser::verify {

namespace {

// These are compared as raw statuses before unreadable_status translates them, because the
// translation maps many statuses onto fewer Win32 codes and could lose the difference between
// them.
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kNameInvalid = static_cast<NTSTATUS>(0xC0000033L);
constexpr ULONG kSequentialOnly = 0x00000004;  // FILE_SEQUENTIAL_ONLY
// ReadFile takes its length as a 32-bit DWORD, so check_regular caps each read at 2^30 bytes even
// when the caller's buffer is larger.
constexpr DWORD kMaxRead = DWORD{1} << 30;

// Undoes the cast at the end of open_root. Going through intptr_t sign-extends the value, so -1
// becomes INVALID_HANDLE_VALUE instead of a large positive number.
HANDLE as_handle(int root) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(root));
}

// Sole owner of a kernel handle, movable but not copyable, so each handle is closed once. Null is
// the empty state and is what the open functions return on failure; INVALID_HANDLE_VALUE is also
// accepted and not closed.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    // Without this test a self-move would close the handle first and then keep nothing.
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Converts in two calls, the first measuring and the second writing. Invalid UTF-8 gives false
// instead of replacement characters, so a damaged name cannot turn into a different valid one.
// Empty input succeeds early because MultiByteToWideChar reports a zero length as an error.
bool widen(std::string_view utf8, std::wstring& out) {
  out.clear();
  if (utf8.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return true;
}

// Takes an explicit length because the texts passed in, directory records and reparse data, are
// counted and not ended by a NUL.
std::string narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// Opens `name` (one segment) beneath `parent`, never through a reparse point.
NTSTATUS open_at(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options,
                 Handle& out) {
  // The kernel takes a counted string with its length in bytes, not characters: "bin" gives 6. The
  // buffer is only borrowed from `name`, which outlives the call.
  UNICODE_STRING u;
  u.Buffer = const_cast<wchar_t*>(name.c_str());
  u.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  u.MaximumLength = u.Length;
  OBJECT_ATTRIBUTES attributes;
  // Passing `parent` as the root directory makes the name resolve beneath that open handle, so
  // renaming a folder further up does not redirect the lookup. Case is ignored, as Win32 paths
  // normally do.
  InitializeObjectAttributes(&attributes, &u, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // SYNCHRONIZE is required by the synchronous option, and FILE_READ_ATTRIBUTES lets
  // is_reparse_point query the result. FILE_OPEN only opens what exists and creates nothing.
  // Sharing read, write and delete keeps this handle from blocking other programs that use the
  // file.
  const NTSTATUS status =
      NtCreateFile(&h, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, nullptr, 0,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (NT_SUCCESS(status)) out = Handle(h);
  return status;
}

// A name that Windows rejects as malformed counts as absent too, since no file can be stored under
// it.
bool not_found(NTSTATUS status) {
  return status == kNameNotFound || status == kPathNotFound || status == kNameInvalid;
}

// Translates to a Win32 code so that `os_error` has the same meaning here as in the findings built
// from GetLastError.
Finding unreadable_status(NTSTATUS status) {
  return unreadable(static_cast<int>(RtlNtStatusToDosError(status)));
}

// Tells a link from its target only because open_at opens the reparse point itself; on a handle
// that had followed the link, the attributes would describe the target.
bool is_reparse_point(HANDLE h, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  attributes = info.dwFileAttributes;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The '/'-separated path's segments. A backslash separates too: Windows
// would take it so, and each segment must be checked on its own.
std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Runs one step past the end so that the last segment is pushed too. "bin/a\b" gives "bin", "a"
  // and "b"; an empty path gives one empty segment, so the result has at least one element and
  // open_parent may call back() on it.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Why Windows could take `segment` somewhere else than a plain name beneath
// its folder; empty when it cannot.
std::string_view windows_refusal(std::string_view segment) {
  // Comes from a leading, trailing or doubled separator: "a//b" splits into "a", "" and "b". To
  // open_at an empty name means the parent folder itself, which is how list_tree uses it.
  if (segment.empty()) return "empty path segment";
  if (segment == "." || segment == "..") return "dot segment";
  // "C:" names a drive, and "file.txt:extra" names a second stream inside file.txt instead of a
  // file of its own.
  if (segment.find(':') != std::string_view::npos) return "drive or stream name";
  return {};
}

// Opens the folder that holds the last segment of `path`, segment by segment.
// On failure fills `out` and returns an empty Handle.
Handle open_parent(HANDLE root, std::string_view path, std::wstring& leaf, Finding& out) {
  const std::vector<std::string_view> segments = segments_of(path);
  // All segments, the last included, are checked before the first open, so a refused path touches
  // nothing on disk.
  for (const std::string_view s : segments) {
    if (const std::string_view why = windows_refusal(s); !why.empty()) {
      out = status_only(Status::Refused);
      out.detail = why;
      return {};
    }
  }
  Handle current;
  // `at` is a borrowed handle and `current` the owning one. `current` stays empty while `at` is
  // still the caller's root, which must not be closed here.
  HANDLE at = root;
  std::wstring name;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (!widen(segments[i], name)) {
      out = status_only(Status::Missing);
      return {};
    }
    Handle next;
    // FILE_DIRECTORY_FILE makes a plain file in the middle of the path fail with kNotADirectory. A
    // junction or folder link opens as itself and is caught by the attribute check that follows.
    const NTSTATUS status = open_at(at, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                    FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, next);
    if (!NT_SUCCESS(status)) {
      // Something other than a folder where a folder should be, or nothing.
      out = not_found(status) || status == kNotADirectory ? status_only(Status::Missing)
                                                          : unreadable_status(status);
      return {};
    }
    DWORD attributes = 0;
    if (is_reparse_point(next.get(), attributes)) {
      out = status_only(Status::Refused);
      out.detail = "goes through a symbolic link";
      return {};
    }
    // The move closes the folder one level up, which is no longer needed once `next` is open. `at`
    // still holds that closed handle, so it must be refreshed before the next round.
    current = std::move(next);
    at = current.get();
  }
  if (!widen(segments.back(), leaf)) {
    out = status_only(Status::Missing);
    return {};
  }
  // True for a path of one segment such as "readme.txt", where the loop above did not run.
  if (current.get() == nullptr) {
    // The root itself: a handle of our own, so the caller may close it.
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), root, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      out = unreadable(static_cast<int>(GetLastError()));
      return {};
    }
    current = Handle(copy);
  }
  return current;
}

// The reparse data of a symbolic link, as FSCTL_GET_REPARSE_POINT gives it.
struct SymlinkReparse {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  ULONG flags;
  wchar_t path[1];
};

Finding check_symlink(HANDLE parent, const std::wstring& leaf, const Entry& entry) {
  Handle link;
  // No access beyond what open_at adds is needed to read the reparse data, and with no type option
  // both file links and folder links open.
  const NTSTATUS status = open_at(parent, leaf, 0, 0, link);
  if (!NT_SUCCESS(status)) {
    return not_found(status) ? status_only(Status::Missing) : unreadable_status(status);
  }
  DWORD attributes = 0;
  if (!is_reparse_point(link.get(), attributes)) return status_only(Status::NotSymlink);
  std::vector<uint8_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    return unreadable(static_cast<int>(GetLastError()));
  }
  SymlinkReparse header;
  // The reply must hold the whole fixed part before it is copied. The tag then separates symbolic
  // links from junctions and other reparse points, which count as NotSymlink.
  if (got < offsetof(SymlinkReparse, path)) return status_only(Status::NotSymlink);
  std::memcpy(&header, buffer.data(), offsetof(SymlinkReparse, path));
  if (header.tag != IO_REPARSE_TAG_SYMLINK) return status_only(Status::NotSymlink);
  const size_t base = offsetof(SymlinkReparse, path);
  // Offsets and lengths are in bytes, counted from `path`. An offset of 0 and a length of 14 need
  // bytes 20 to 33, so `got` must be at least 34. The sum is done in size_t and cannot wrap on
  // these 16-bit values.
  if (base + header.print_offset + header.print_length > got) {
    return status_only(Status::NotSymlink);
  }
  std::wstring print(header.print_length / sizeof(wchar_t), L'\0');
  std::memcpy(print.data(), buffer.data() + base + header.print_offset, header.print_length);
  std::string target = narrow(print.data(), print.size());
  // The comparison is made with forward slashes, so a link stored as "..\lib" matches a listed
  // target of "../lib".
  std::replace(target.begin(), target.end(), '\\', '/');
  if (target == entry.symlink_target) return status_only(Status::Ok);
  Finding f = status_only(Status::WrongSymlinkTarget);
  f.actual_target = std::move(target);
  return f;
}

Finding check_regular(HANDLE parent, const std::wstring& leaf, const Entry& entry,
                      std::vector<uint8_t>& buffer, Progress& progress) {
  Handle file;
  // FILE_NON_DIRECTORY_FILE turns a folder into kFileIsADirectory, reported below as
  // NotRegularFile instead of an unreadable file.
  const NTSTATUS status =
      open_at(parent, leaf, FILE_READ_DATA, FILE_NON_DIRECTORY_FILE | kSequentialOnly, file);
  if (!NT_SUCCESS(status)) {
    if (not_found(status)) return status_only(Status::Missing);
    if (status == kFileIsADirectory) return status_only(Status::NotRegularFile);
    return unreadable_status(status);
  }
  DWORD attributes = 0;
  if (is_reparse_point(file.get(), attributes) || GetFileType(file.get()) != FILE_TYPE_DISK) {
    return status_only(Status::NotRegularFile);
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return unreadable(static_cast<int>(GetLastError()));
  // A different size settles the matter without hashing. The total is compared again after the
  // loop because the file can change while it is read.
  if (static_cast<uint64_t>(size.QuadPart) != entry.size) {
    Finding f = status_only(Status::WrongSize);
    f.actual_size = static_cast<uint64_t>(size.QuadPart);
    return f;
  }
  support::Sha1 digest;
  uint64_t total = 0;
  // Read one byte past the listed size, so a file that grew is seen without
  // reading all of it.
  const uint64_t limit = entry.size + 1;
  while (total < limit) {
    if (progress.cancelled.load(std::memory_order_relaxed)) return status_only(Status::Cancelled);
    // With a listed size of 10 and a buffer of 4, the reads ask for 4, 4 and 3 bytes. A file of 10
    // gives 2 on the third, then 0, and the total is 10; one that grew gives 3, and the total of
    // 11 is reported as WrongSize. The buffer must not be empty, or the loop ends with nothing
    // read.
    const auto want =
        static_cast<DWORD>(std::min<uint64_t>({buffer.size(), limit - total, uint64_t{kMaxRead}}));
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer.data(), want, &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return unreadable(static_cast<int>(error));
    }
    if (n == 0) break;
    digest.update(support::Bytes(buffer.data(), n));
    total += n;
    progress.bytes_done.fetch_add(n, std::memory_order_relaxed);
  }
  if (total != entry.size) {
    Finding f = status_only(Status::WrongSize);
    f.actual_size = total;
    return f;
  }
  const std::array<uint8_t, 20> got = digest.finish();
  if (got == entry.sha1) return status_only(Status::Ok);
  Finding f = status_only(Status::WrongSha1);
  f.actual_sha1 = got;
  return f;
}

// A folder still to be listed: opened from its parent's handle, shared by
// its siblings, so the handles held at once follow the depth alone.
struct PendingFolder {
  std::shared_ptr<Handle> parent;
  std::wstring leaf;
  std::string name;  // '/'-joined from the root; empty for the root
};

// Lists one folder (open in `folder`): its non-folders into `out`, its
// folders onto `stack`. Returns 0, or the system's error when it could not
// be read.
int list_folder(const std::shared_ptr<Handle>& folder, const std::string& name, TreeListing& out,
                std::vector<PendingFolder>& stack, Progress& progress) {
  alignas(8) static thread_local uint8_t records[64 * 1024];
  const std::string prefix = name.empty() ? std::string() : name + "/";
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (!progress.cancelled.load(std::memory_order_relaxed)) {
    if (!GetFileInformationByHandleEx(folder->get(), kind, records, sizeof records)) {
      const DWORD error = GetLastError();
      return error == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(error);
    }
    kind = FileIdBothDirectoryInfo;
    size_t at = 0;
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(records + at);
      const std::wstring leaf(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (leaf != L"." && leaf != L"..") {
        const std::string path = prefix + narrow(leaf.data(), leaf.size());
        const DWORD a = e->FileAttributes;
        // A reparse point is listed, never entered.
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
          stack.push_back(PendingFolder{folder, leaf, path});
        } else {
          out.names.push_back(path);
        }
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  return 0;
}

}  // namespace

std::string os_message(int error) {
  return platform::os_error_message(error);
}

Finding unreadable(int error) {
  Finding f;
  f.status = Status::Unreadable;
  f.os_error = error;
  f.detail = os_message(error);
  return f;
}

Finding out_of_memory() {
  return unreadable(ERROR_NOT_ENOUGH_MEMORY);
}

int open_root(const std::string& dir, int& error) {
  std::wstring wide;
  // A NUL inside the path would cut it short at c_str() and open some other folder.
  if (!widen(dir, wide) || dir.find('\0') != std::string::npos) {
    error = ERROR_INVALID_NAME;
    return -1;
  }
  // Links in the root path are followed here, unlike in open_at: the caller chooses the root, and
  // only what lies beneath it is restricted. CreateFileW needs FILE_FLAG_BACKUP_SEMANTICS to open
  // a folder at all.
  const HANDLE h = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return -1;
  }
  // CreateFileW opens a plain file just as readily, so the type is checked on the handle.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    error = ERROR_DIRECTORY;
    return -1;
  }
  error = 0;
  return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

void close_root(int root) {
  if (root != -1) CloseHandle(as_handle(root));
}

Finding lookup_entry(int root, const Entry& entry, std::vector<uint8_t>& buffer,
                     Progress& progress) {
  Finding out;
  std::wstring leaf;
  Handle parent = open_parent(as_handle(root), entry.path, leaf, out);
  // A null parent means open_parent has already written the reason into `out`.
  if (parent.get() == nullptr) return out;
  if (entry.is_symlink) return check_symlink(parent.get(), leaf, entry);
  return check_regular(parent.get(), leaf, entry, buffer, progress);
}

TreeListing list_tree(int root, Progress& progress) {
  TreeListing out;
  // A handle of its own: listing moves the handle's place in the folder.
  auto top = std::make_shared<Handle>();
  const NTSTATUS opened = open_at(as_handle(root), L"", FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                  FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, *top);
  if (!NT_SUCCESS(opened)) {
    out.unlisted.push_back(
        UnlistedFolder{"", os_message(static_cast<int>(RtlNtStatusToDosError(opened)))});
    return out;
  }
  // Depth first, without recursion: a hostile tree may be as deep as the
  // file system lets it be.
  std::vector<PendingFolder> stack;
  if (const int error = list_folder(top, "", out, stack, progress); error != 0) {
    out.unlisted.push_back(UnlistedFolder{"", os_message(error)});
  }
  while (!stack.empty() && !progress.cancelled.load(std::memory_order_relaxed)) {
    PendingFolder pending = std::move(stack.back());
    stack.pop_back();
    auto child = std::make_shared<Handle>();
    const NTSTATUS status =
        open_at(pending.parent->get(), pending.leaf, FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, *child);
    pending.parent.reset();
    if (!NT_SUCCESS(status)) {
      out.unlisted.push_back(UnlistedFolder{
          pending.name, os_message(static_cast<int>(RtlNtStatusToDosError(status)))});
      continue;
    }
    // Swapped for a link since it was listed: listed, never entered.
    DWORD attributes = 0;
    if (is_reparse_point(child->get(), attributes)) {
      out.names.push_back(pending.name);
      continue;
    }
    if (const int error = list_folder(child, pending.name, out, stack, progress); error != 0) {
      out.unlisted.push_back(UnlistedFolder{pending.name, os_message(error)});
    }
  }
  return out;
}

}  // namespace vorlen_manifests_parser::verify
