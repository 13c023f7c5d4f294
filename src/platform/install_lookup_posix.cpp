// Lookups for verify on POSIX systems: every one is relative to an open
// folder and refuses to follow a symbolic link in any segment, so no entry can
// reach outside the root, whatever the tree holds or how it changes while we
// look.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

int retry_open(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Finding through_link() {
  Finding out = status_only(Status::Refused);
  out.detail = "goes through a symbolic link";
  return out;
}

// Why `segment` of the folder `at` cannot be gone through: Missing, Refused
// for a link, or Unreadable with the system's error.
Finding segment_failure(int at, const std::string& segment, int error) {
  struct stat st;
  if (error == ENOENT) return status_only(Status::Missing);
  if (::fstatat(at, segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return through_link();
  }
  // Something other than a folder where a folder should be.
  if (error == ENOTDIR || error == ELOOP) return status_only(Status::Missing);
  return unreadable(error);
}

// Opens the folder that holds the last segment of `path`, segment by segment.
// On failure fills `out` and returns -1. The root itself is returned as it
// is (it is not the caller's to close: see `owned`), and each segment is
// looked at before it is opened: a descriptor is taken from the process's
// table under one lock that every thread shares, so a missing name or a
// link is told without taking one.
int open_parent(int root, std::string_view path, std::string& leaf, Finding& out, Fd& owned) {
  int current = root;
  std::string segment;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) break;
    segment.assign(path.substr(start, slash - start));
    start = slash + 1;
    struct stat st;
    if (::fstatat(current, segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out = segment_failure(current, segment, errno);
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      out = through_link();
      return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
      out = status_only(Status::Missing);
      return -1;
    }
    // It may have changed since the look: the open decides, as it refuses
    // links and non-folders itself.
    Fd next(retry_open(current, segment.c_str(), kFolderFlags));
    if (next.get() < 0) {
      out = segment_failure(current, segment, errno);
      return -1;
    }
    owned = std::move(next);
    current = owned.get();
  }
  leaf.assign(path.substr(start));
  return current;
}

Finding check_symlink(int parent, const std::string& leaf, const Entry& entry) {
  struct stat st;
  if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? status_only(Status::Missing) : unreadable(errno);
  }
  if (!S_ISLNK(st.st_mode)) return status_only(Status::NotSymlink);
  // The link may change between the stat and the read: grow until it fits.
  // The stat's size is only a hint, and a file system may report anything.
  const size_t hint = std::clamp<size_t>(static_cast<size_t>(st.st_size), 64, 4096);
  std::string target(hint + 1, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(parent, leaf.c_str(), target.data(), target.size());
    if (n < 0) return errno == ENOENT ? status_only(Status::Missing) : unreadable(errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    if (target.size() > (size_t{1} << 20)) return unreadable(ENAMETOOLONG);
    target.resize(target.size() * 2);
  }
  if (target == entry.symlink_target) return status_only(Status::Ok);
  Finding f = status_only(Status::WrongSymlinkTarget);
  f.actual_target = std::move(target);
  return f;
}

Finding check_regular(int parent, const std::string& leaf, const Entry& entry,
                      std::vector<uint8_t>& buffer, Progress& progress) {
  // Look before opening: opening a device or a FIFO can have effects of its own.
  struct stat st;
  if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? status_only(Status::Missing) : unreadable(errno);
  }
  if (!S_ISREG(st.st_mode)) return status_only(Status::NotRegularFile);
  Fd file(
      retry_open(parent, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return status_only(Status::Missing);
    if (error == ELOOP) return status_only(Status::NotRegularFile);
    return unreadable(error);
  }
  // It may have been swapped for something else since the stat.
  if (::fstat(file.get(), &st) != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) return status_only(Status::NotRegularFile);
  if (static_cast<uint64_t>(st.st_size) != entry.size) {
    Finding f = status_only(Status::WrongSize);
    f.actual_size = static_cast<uint64_t>(st.st_size);
    return f;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  support::Sha1 digest;
  uint64_t total = 0;
  // Read one byte past the listed size, so a file that grew is seen without
  // reading all of it.
  const uint64_t limit = entry.size + 1;
  while (total < limit) {
    if (progress.cancelled.load(std::memory_order_relaxed)) return status_only(Status::Cancelled);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - total));
    const ssize_t n = ::read(file.get(), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    if (n == 0) break;
    digest.update(support::Bytes(buffer.data(), static_cast<size_t>(n)));
    total += static_cast<uint64_t>(n);
    progress.bytes_done.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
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

// A folder still to be listed. It is reached from an anchor, an open folder
// kept for its descendants, through at most kAnchorEvery segments: a deep
// tree costs neither one descriptor per level nor a walk from the root per
// folder.
struct PendingFolder {
  std::shared_ptr<Fd> anchor;
  std::string from_anchor;  // '/'-joined segments below the anchor; empty for the anchor
  std::string name;         // '/'-joined from the root; empty for the root
  unsigned depth = 0;
};

constexpr unsigned kAnchorEvery = 64;

// Opens `pending` for reading its names, one segment at a time without
// following links. Returns -1 with errno set.
int open_pending(const PendingFolder& pending) {
  Fd current(::fcntl(pending.anchor->get(), F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return -1;
  size_t start = 0;
  while (start < pending.from_anchor.size()) {
    const size_t slash = pending.from_anchor.find('/', start);
    const size_t stop = slash == std::string::npos ? pending.from_anchor.size() : slash;
    const std::string segment = pending.from_anchor.substr(start, stop - start);
    Fd next(retry_open(current.get(), segment.c_str(), kFolderFlags));
    if (next.get() < 0) return -1;
    current = std::move(next);
    start = stop + 1;
  }
  return retry_open(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Lists one folder: its non-folders into `out`, its folders onto `stack`.
// Returns 0, or the system's error when it could not be read.
int list_folder(const PendingFolder& pending, TreeListing& out, std::vector<PendingFolder>& stack,
                Progress& progress) {
  const int fd = open_pending(pending);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  std::shared_ptr<Fd> anchor = pending.anchor;
  std::string from_anchor = pending.from_anchor;
  if (pending.depth % kAnchorEvery == 0 && pending.depth != 0) {
    auto own = std::make_shared<Fd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (own->get() >= 0) {
      anchor = std::move(own);
      from_anchor.clear();
    }
  }
  const std::string prefix = pending.name.empty() ? std::string() : pending.name + "/";
  const std::string anchor_prefix = from_anchor.empty() ? std::string() : from_anchor + "/";
  int failed = 0;
  for (;;) {
    if (progress.cancelled.load(std::memory_order_relaxed)) break;
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) {
      failed = errno;
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool is_folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_folder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_folder) {
      stack.push_back(PendingFolder{anchor, anchor_prefix + std::string(name),
                                    prefix + std::string(name), pending.depth + 1});
    } else {
      out.names.push_back(prefix + std::string(name));
    }
  }
  ::closedir(dir);
  return failed;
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
  return unreadable(ENOMEM);
}

int open_root(const std::string& dir, int& error) {
  const int fd = retry_open(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  error = fd < 0 ? errno : 0;
  return fd;
}

void close_root(int root) {
  if (root >= 0) ::close(root);
}

Finding lookup_entry(int root, const Entry& entry, std::vector<uint8_t>& buffer,
                     Progress& progress) {
  Finding out;
  std::string leaf;
  Fd owned;
  const int parent = open_parent(root, entry.path, leaf, out, owned);
  if (parent < 0) return out;
  if (entry.is_symlink) return check_symlink(parent, leaf, entry);
  return check_regular(parent, leaf, entry, buffer, progress);
}

TreeListing list_tree(int root, Progress& progress) {
  TreeListing out;
  // Depth first, without recursion: a hostile tree may be as deep as the
  // file system lets it be.
  std::vector<PendingFolder> stack;
  stack.push_back(
      PendingFolder{std::make_shared<Fd>(::fcntl(root, F_DUPFD_CLOEXEC, 0)), "", "", 0});
  if (stack.back().anchor->get() < 0) {
    out.unlisted.push_back(UnlistedFolder{"", os_message(errno)});
    return out;
  }
  while (!stack.empty() && !progress.cancelled.load(std::memory_order_relaxed)) {
    PendingFolder pending = std::move(stack.back());
    stack.pop_back();
    if (const int error = list_folder(pending, out, stack, progress); error != 0) {
      out.unlisted.push_back(UnlistedFolder{pending.name, os_message(error)});
    }
  }
  return out;
}

}  // namespace vorlen_manifests_parser::verify
