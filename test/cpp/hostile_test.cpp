// Hostile inputs: each case runs in a forked child that measures the bytes it
// allocates (peak live bytes through operator new, beyond what was live when
// the parse began), its peak RSS growth and its wall time, and reports them
// with the outcome. The parent checks the outcome and both ceilings, so a
// crash, a stack overflow or a runaway allocation fails one case, not the run.
// Windows has no fork: there each case runs in the test process itself, and
// the RSS ceiling is not checked.
#include <gtest/gtest.h>
#include <malloc.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "container_writer.hpp"
#include "lib.hpp"

// The replacements below pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// ---- allocation counting ------------------------------------------------
// Every operator new of the test binary goes through here. Counting is two
// relaxed atomics per call; the figures are only read inside a child.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

#ifdef _WIN32
// Over-aligned blocks are carved out of a larger malloc block (see
// counted_new), whose address sits just before the aligned one.
void* block_of(void* p, size_t align) {
  return align ? static_cast<void**>(p)[-1] : p;
}
int64_t usable_size(void* p, size_t align) {
  return static_cast<int64_t>(_msize(block_of(p, align)));
}
#else
int64_t usable_size(void* p, size_t) {
  return static_cast<int64_t>(malloc_usable_size(p));
}
#endif

void count_alloc(void* p, size_t align) {
  const auto n = usable_size(p, align);
  const int64_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void count_free(void* p, size_t align) {
  g_live.fetch_sub(usable_size(p, align), std::memory_order_relaxed);
}

// `align` 0 for the default alignment.
size_t extended(size_t align) {
  return align <= alignof(std::max_align_t) ? 0 : align;
}

void* counted_new(size_t n, size_t align) {
  align = extended(align);
  void* p = nullptr;
  if (align == 0) {
    p = std::malloc(n ? n : 1);
#ifdef _WIN32
  } else if (void* block = std::malloc(n + align + sizeof(void*))) {
    const auto at = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + align - 1) & ~(align - 1);
    p = reinterpret_cast<void*>(at);
    static_cast<void**>(p)[-1] = block;
#else
  } else if (posix_memalign(&p, align, n ? n : 1) != 0) {
    p = nullptr;
#endif
  }
  if (p) count_alloc(p, align);
  return p;
}
void counted_delete(void* p, size_t align = 0) {
  if (!p) return;
  align = extended(align);
  count_free(p, align);
#ifdef _WIN32
  p = block_of(p, align);
#endif
  std::free(p);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = counted_new(n, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = counted_new(n, 0)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, std::align_val_t a) {
  if (void* p = counted_new(n, static_cast<size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
  if (void* p = counted_new(n, static_cast<size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return counted_new(n, 0);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return counted_new(n, 0);
}
void operator delete(void* p) noexcept {
  counted_delete(p);
}
void operator delete[](void* p) noexcept {
  counted_delete(p);
}
void operator delete(void* p, size_t) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, size_t) noexcept {
  counted_delete(p);
}
void operator delete(void* p, std::align_val_t a) noexcept {
  counted_delete(p, static_cast<size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
  counted_delete(p, static_cast<size_t>(a));
}
void operator delete(void* p, size_t, std::align_val_t a) noexcept {
  counted_delete(p, static_cast<size_t>(a));
}
void operator delete[](void* p, size_t, std::align_val_t a) noexcept {
  counted_delete(p, static_cast<size_t>(a));
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}

namespace vorlen_manifests_parser {
namespace {

using testing::build_manifest;
using testing::ContainerOptions;
using testing::put_bytes;
using testing::put_u32;
using testing::put_u64;
using testing::put_u8;
using testing::Storage;
using Input = std::vector<uint8_t>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
#if defined(__OPTIMIZE__)
constexpr double kOptimised = 1;
#else
constexpr double kOptimised = 4;
#endif
// Time ceilings are for an optimised build; slower builds get more room. The
// ceilings only have to catch work that grows faster than the input, so they
// leave several times the usual figure for a loaded machine (ctest -j).
constexpr double kSlowdown = kOptimised * (kSanitized ? 8 : 1);

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr uint32_t kGiB = 0x40000000;

// ---- what a parse gave ----------------------------------------------------

// The error text, or a one-line shape of the manifest.
std::string outcome(const Result<Manifest>& r) {
  if (!r.ok()) return r.error().text();
  const Manifest& m = r.value();
  size_t parts = 0;
  uint64_t size = 0;
  for (const auto& f : m.file_list->file_manifest_list) {
    parts += f.chunk_parts.size();
    size += f.file_size;
  }
  return "ok meta=" + std::string(m.meta ? "yes" : "no") +
         " chunks=" + std::to_string(m.chunk_list->elements.size()) +
         " files=" + std::to_string(m.file_list->file_manifest_list.size()) +
         " parts=" + std::to_string(parts) + " size=" + std::to_string(size);
}

struct Measured {
  int64_t input_bytes = 0;
  int64_t peak_bytes = 0;  // beyond what was live when the parse began
  int64_t rss_kib = 0;     // growth of the peak RSS during the parse
  double ms = 0;
  std::string outcome;
};

// From /proc/self/status: "VmRSS" (now) or "VmHWM" (peak), in KiB.
int64_t status_kib(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  int64_t v = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') v = std::atoll(line + n + 1);
  }
  std::fclose(f);
  return v;
}

// Resets the peak RSS to the current RSS, so that the peak after the parse
// belongs to the parse and not to building its input.
void reset_peak_rss() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

using Inspect = std::function<std::string(const Result<Manifest>&)>;

// Builds the input and parses it; the figures and the outcome as lines of text.
std::string run_case(const std::function<Input()>& make, const Inspect& inspect) {
  Input input = make();
  const auto input_bytes = static_cast<int64_t>(input.size());
  reset_peak_rss();
  const int64_t rss_before = status_kib("VmRSS");
  const int64_t live_before = g_live.load();
  g_peak.store(live_before);
  const auto t0 = std::chrono::steady_clock::now();
  std::string text;
  {
    Result<Manifest> r = parse_manifest(std::move(input));
    text = inspect(r);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return std::to_string(input_bytes) + "\n" + std::to_string(g_peak.load() - live_before) + "\n" +
         std::to_string(status_kib("VmHWM") - rss_before) + "\n" + std::to_string(ms) + "\n" + text;
}

// Runs the case in a forked child (in this process on Windows); `inspect` may
// add checks of its own to the outcome text.
Measured measure(const std::function<Input()>& make, const Inspect& inspect = outcome) {
  Measured m;
#ifdef _WIN32
  const std::string got = run_case(make, inspect);
#else
  int fds[2];
  if (pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string report = run_case(make, inspect);
    size_t off = 0;
    while (off < report.size()) {
      const ssize_t n = write(fds[1], report.data() + off, report.size() - off);
      if (n <= 0) _exit(3);
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    m.outcome = WIFSIGNALED(status) ? "child killed by signal " + std::to_string(WTERMSIG(status))
                                    : "child exited with " + std::to_string(WEXITSTATUS(status));
    return m;
  }
#endif
  size_t at = 0;
  auto line = [&] {
    const size_t end = got.find('\n', at);
    std::string s = got.substr(at, end - at);
    at = end == std::string::npos ? got.size() : end + 1;
    return s;
  };
  m.input_bytes = std::stoll(line());
  m.peak_bytes = std::stoll(line());
  m.rss_kib = std::stoll(line());
  m.ms = std::stod(line());
  m.outcome = got.substr(at);
  return m;
}

void expect_within(const char* name, const Measured& m, const std::string& expected,
                   int64_t max_bytes, double max_ms) {
  std::printf("  %-58s input %9lld B  peak alloc %11lld B  peak RSS +%8lld KiB  %9.2f ms\n", name,
              static_cast<long long>(m.input_bytes), static_cast<long long>(m.peak_bytes),
              static_cast<long long>(m.rss_kib), m.ms);
  EXPECT_EQ(m.outcome, expected) << name;
  EXPECT_LE(m.peak_bytes, max_bytes) << name << ": allocated more than the input can justify";
  EXPECT_LE(m.ms, max_ms * kSlowdown) << name << ": too slow for its size";
  // ASan keeps freed memory in quarantine, so RSS says little there.
  if (!kSanitized) {
    EXPECT_LE(m.rss_kib * KiB, max_bytes + 16 * MiB) << name << ": resident memory grew too much";
  }
}

// ---- binary fixtures -------------------------------------------------------

// A stored (not compressed) manifest around `payload`. Payload bytes 9 and 10
// must not look like a zlib header, or the payload would be inflated.
Input stored(const Input& payload) {
  ContainerOptions o;
  o.storage = Storage::Raw;
  return build_manifest(o, payload);
}

// A metadata section whose body is empty: it fails, the manifest goes on
// without metadata and the chunk list is read from payload position 4.
void failed_meta(Input& p) {
  put_u32(p, 4);
}

// Metadata fields 2 to 13 with every string empty and no build id (42 bytes).
void empty_meta_fields(Input& p) {
  put_u8(p, 0);                               // data version
  put_u32(p, 0);                              // feature level
  put_u8(p, 0);                               // is file data
  put_u32(p, 0);                              // app id
  for (int i = 0; i < 4; ++i) put_u32(p, 0);  // app name .. launch command
  put_u32(p, 0);                              // prerequisite ids
  for (int i = 0; i < 3; ++i) put_u32(p, 0);  // prerequisite name, path, args
}

void chunk_header(Input& p, uint32_t data_size, uint32_t count) {
  put_u32(p, data_size);
  put_u8(p, 0);
  put_u32(p, count);
}
void empty_chunks(Input& p) {
  chunk_header(p, 9, 0);
}

const uint8_t kGuid[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                           0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// One chunk with GUID kGuid.
void one_chunk(Input& p) {
  chunk_header(p, 4 + 5 + 57, 1);
  put_bytes(p, kGuid);
  put_u64(p, 0x0123);
  put_bytes(p, Input(20, 0xab));
  put_u8(p, 1);
  put_u32(p, 1 << 20);
  put_u64(p, 1 << 20);
}

// The file list's body length is its whole data size, after its 9 leading
// bytes; an empty body still declares 1, the smallest valid size.
void file_list(Input& p, uint32_t count, const Input& body, uint32_t data_size = 0) {
  put_u32(p, data_size ? data_size : std::max<uint32_t>(1, static_cast<uint32_t>(body.size())));
  put_u8(p, 0);
  put_u32(p, count);
  put_bytes(p, body);
}

// Filename, empty link target, zero SHA-1, flags 0 and no install tags.
void file_head(Input& b, const char* name) {
  put_u32(b, static_cast<uint32_t>(std::strlen(name)));
  put_bytes(b, support::as_bytes(name));
  put_u32(b, 0);
  put_bytes(b, Input(20, 0));
  put_u8(b, 0);
  put_u32(b, 0);
}

Input payload_of(const std::function<void(Input&)>& f) {
  Input p;
  f(p);
  return p;
}

// ---- declared counts far beyond a tiny body --------------------------------

TEST(Hostile, DeclaredCountsAndSizesBeyondTheBody) {
  struct Case {
    const char* name;
    std::function<Input()> payload;
    std::string expected;
  };
  const Case cases[] = {
      {"chunk count 1,000,000, 10-byte body",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           chunk_header(p, 4 + 5 + 10, 1000000);
           put_bytes(p, Input(10, 0x55));
         });
       },
       "invalid data: Expected 16 bytes for GUID but got 10 bytes for chunk 0"},
      {"chunk count 1,000,000, data size 1 GiB, 10-byte body",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           chunk_header(p, kGiB, 1000000);
           put_bytes(p, Input(10, 0x55));
         });
       },
       "invalid data: Expected 16 bytes for GUID but got 10 bytes for chunk 0"},
      {"chunk list data size 1 GiB + 1",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           chunk_header(p, kGiB + 1, 0);
         });
       },
       "invalid data: Invalid data size: 1073741825 (0x40000001). Must be between 1 and 1GB"},
      {"file count 1,000,000, one filename in the body",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           empty_chunks(p);
           Input body;
           put_u32(body, 1);
           put_u8(body, 'x');
           file_list(p, 1000000, body);
         });
       },
       "I/O: Expected 4 bytes for u32 but got 0 bytes"},
      {"file count 1,000,000, data size 1 GiB, one filename",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           empty_chunks(p);
           Input body;
           put_u32(body, 1);
           put_u8(body, 'x');
           file_list(p, 1000000, body, kGiB);
         });
       },
       "I/O: Expected 4 bytes for u32 but got 0 bytes"},
      {"part count 10,000 with 3 bytes of parts",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           one_chunk(p);
           Input body;
           file_head(body, "f");
           put_u32(body, 10000);
           put_bytes(body, Input(3, 0));
           file_list(p, 1, body);
         });
       },
       "ok meta=no chunks=1 files=1 parts=0 size=0"},
      {"part count 4,294,967,295, nothing after it",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           one_chunk(p);
           Input body;
           file_head(body, "f");
           put_u32(body, 0xFFFFFFFF);
           file_list(p, 1, body);
         });
       },
       "ok meta=no chunks=1 files=1 parts=0 size=0"},
      {"two parts whose data size and size fields say 1 GiB",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           one_chunk(p);
           Input body;
           file_head(body, "f");
           put_u32(body, 2);
           for (int i = 0; i < 2; ++i) {
             put_u32(body, kGiB);
             put_bytes(body, kGuid);
             put_u32(body, kGiB);
             put_u32(body, kGiB);
           }
           file_list(p, 1, body);
         });
       },
       "ok meta=no chunks=1 files=1 parts=2 size=2147483648"},
      {"metadata data size 1 GiB over 42 bytes of fields",
       [] {
         return payload_of([](Input& p) {
           put_u32(p, kGiB);
           empty_meta_fields(p);
           empty_chunks(p);  // inside the metadata body; the seek passes the end
         });
       },
       "I/O: Expected 4 bytes for u32 but got 0 bytes"},
      {"chunk list data size 1 GiB, count 0",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           chunk_header(p, kGiB, 0);
           file_list(p, 0, {});  // swallowed by the chunk list's body
         });
       },
       "I/O: Expected 4 bytes for u32 but got 0 bytes"},
      {"file list data size 1 GiB, count 0",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           empty_chunks(p);
           file_list(p, 0, {}, kGiB);
         });
       },
       "ok meta=no chunks=0 files=0 parts=0 size=0"},
  };
  for (const Case& c : cases) {
    const Measured m = measure([&] { return stored(c.payload()); });
    expect_within(c.name, m, c.expected, 64 * KiB, 50);
  }
}

// ---- string lengths and string-list counts ----------------------------------

// Metadata whose app name declares `length` bytes with three present; the
// section fails, so the manifest has no metadata, and parsing goes on after
// the declared body.
Input meta_with_app_name_length(uint32_t length) {
  return payload_of([&](Input& p) {
    put_u32(p, 4 + 10 + 4 + 3);
    put_u8(p, 0);
    put_u32(p, 0);
    put_u8(p, 0);
    put_u32(p, 0);
    put_u32(p, length);
    put_bytes(p, support::as_bytes("abc"));
    empty_chunks(p);
    file_list(p, 0, {});
  });
}

Input file_with_name_length(uint32_t length) {
  return payload_of([&](Input& p) {
    failed_meta(p);
    empty_chunks(p);
    Input body;
    put_u32(body, length);
    put_bytes(body, support::as_bytes("abc"));
    file_list(p, 1, body);
  });
}

TEST(Hostile, StringLengthsAndListCounts) {
  struct Case {
    const char* name;
    std::function<Input()> payload;
    std::string expected;
  };
  const Case cases[] = {
      {"app name of 1 GiB, 3 bytes present", [] { return meta_with_app_name_length(kGiB); },
       "ok meta=no chunks=0 files=0 parts=0 size=0"},
      {"app name of 1 GiB + 1", [] { return meta_with_app_name_length(kGiB + 1); },
       "ok meta=no chunks=0 files=0 parts=0 size=0"},
      {"filename of 1 GiB, 3 bytes present", [] { return file_with_name_length(kGiB); },
       "I/O: Expected 1073741824 bytes for string but got 3 bytes"},
      {"filename of 4,294,967,295 bytes", [] { return file_with_name_length(0xFFFFFFFF); },
       "I/O: String length (4294967295) exceeds maximum allowed size of 1073741824 bytes"},
      {"prerequisite-id count 4,294,967,295, two ids present",
       [] {
         return payload_of([](Input& p) {
           Input body;
           put_u8(body, 0);
           put_u32(body, 0);
           put_u8(body, 0);
           put_u32(body, 0);
           for (int i = 0; i < 4; ++i) put_u32(body, 0);
           put_u32(body, 0xFFFFFFFF);
           put_u32(body, 0);
           put_u32(body, 0);
           put_u32(p, static_cast<uint32_t>(4 + body.size()));
           put_bytes(p, body);
           empty_chunks(p);
           file_list(p, 0, {});
         });
       },
       "ok meta=no chunks=0 files=0 parts=0 size=0"},
      {"install-tag count 4,294,967,295, one tag present",
       [] {
         return payload_of([](Input& p) {
           failed_meta(p);
           empty_chunks(p);
           Input body;
           put_u32(body, 1);
           put_u8(body, 'f');
           put_u32(body, 0);
           put_bytes(body, Input(20, 0));
           put_u8(body, 0);
           put_u32(body, 0xFFFFFFFF);
           put_u32(body, 1);
           put_u8(body, 't');
           file_list(p, 1, body);
         });
       },
       // The list is read through, so the first tag missing is the failure.
       "I/O: Expected 4 bytes for u32 but got 0 bytes"},
  };
  for (const Case& c : cases) {
    const Measured m = measure([&] { return stored(c.payload()); });
    expect_within(c.name, m, c.expected, 64 * KiB, 50);
  }
}

// ---- a zlib stream that inflates a thousandfold -----------------------------

TEST(Hostile, InflationBomb) {
  constexpr int64_t kInflated = 64 * MiB;
  // All zeros: the metadata's data size 0 is refused, and so is the chunk
  // list's at position 4, which fails the parse.
  const std::string expected =
      "invalid data: Invalid data size: 0 (0x0). Must be between 1 and 1GB";
  struct Case {
    const char* name;
    std::optional<int32_t> declared;
  };
  const Case cases[] = {
      {"64 MiB of zeros, declared size honest", std::nullopt},
      {"64 MiB of zeros, declared size 1", 1},
      {"64 MiB of zeros, declared size 2^31 - 1", 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    const Measured m = measure([&] {
      ContainerOptions o;
      o.zlib_level = 9;
      o.size_uncompressed = c.declared;
      Input file = build_manifest(o, Input(kInflated, 0));
      if (static_cast<int64_t>(file.size()) * 1000 > kInflated) std::abort();  // not a bomb
      return file;
    });
    EXPECT_LE(m.input_bytes * 1000, kInflated) << c.name;
    // The inflated payload must be held once, in a buffer grown at most to
    // twice what it needs.
    expect_within(c.name, m, expected, 2 * kInflated + MiB, 2000);
  }
}

// ---- JSON nesting and size ----------------------------------------------------

std::string json_document(const std::string& extra_member, const std::string& files) {
  return R"({"ManifestFileVersion":"21","bIsFileData":false,"AppID":"7","AppNameString":"app",)"
         R"("BuildVersionString":"1","LaunchExeString":"a.exe","LaunchCommand":"",)"
         R"("PrereqIds":[],"PrereqName":"","PrereqPath":"","PrereqArgs":"",)" +
         extra_member + R"("FileManifestList":)" + files + "}";
}

// An unknown member holding `depth - 1` nested arrays or objects, so the
// document nests `depth` levels counting the top-level object.
std::string nested_member(int depth, bool objects) {
  std::string v;
  for (int i = 1; i < depth; ++i) v += objects ? R"({"a":)" : "[";
  v += objects ? "0" : "";
  for (int i = 1; i < depth; ++i) v += objects ? "}" : "]";
  return R"("Deep":)" + v + ",";
}

Input bytes_of(const std::string& s) {
  return Input(s.begin(), s.end());
}

TEST(Hostile, JsonNesting) {
  const std::string not_json = "invalid data: invalid manifest magic number";
  struct Case {
    const char* name;
    int depth;
    bool objects;
    std::string expected;
  };
  const Case cases[] = {
      {"JSON nested 127 levels (arrays)", 127, false,
       "ok meta=yes chunks=0 files=0 parts=0 size=0"},
      {"JSON nested 127 levels (objects)", 127, true,
       "ok meta=yes chunks=0 files=0 parts=0 size=0"},
      {"JSON nested 128 levels (arrays)", 128, false, not_json},
      {"JSON nested 128 levels (objects)", 128, true, not_json},
      {"JSON nested 100,000 levels (arrays)", 100000, false, not_json},
      {"JSON nested 100,000 levels (objects)", 100000, true, not_json},
  };
  for (const Case& c : cases) {
    const Measured m =
        measure([&] { return bytes_of(json_document(nested_member(c.depth, c.objects), "[]")); });
    expect_within(c.name, m, c.expected, 4 * m.input_bytes + 256 * KiB, 100);
  }
  // Unclosed: the depth limit must stop the reader before the input ends.
  const Measured open = measure([] { return bytes_of("{\"a\":" + std::string(1000000, '[')); });
  expect_within("JSON of 1,000,000 unclosed arrays", open, not_json, 256 * KiB, 100);
}

TEST(Hostile, JsonMillionTinyParts) {
  constexpr int kParts = 1000000;
  const Measured m = measure([] {
    std::string parts = "[";
    parts.reserve(static_cast<size_t>(kParts) * 64);
    for (int i = 0; i < kParts; ++i) {
      if (i) parts += ',';
      parts += R"({"Guid":"00112233445566778899aabbccddeeff","Offset":"0","Size":"1"})";
    }
    parts += "]";
    const std::string files = R"([{"Filename":"f","FileHash":")" + std::string(60, '0') +
                              R"(","FileChunkParts":)" + parts + "}]";
    return bytes_of(json_document("", files));
  });
  // The records hold about as much as the document: a few times its size is
  // all a single pass may need.
  expect_within("JSON with 1,000,000 tiny parts", m,
                "ok meta=yes chunks=1 files=1 parts=1000000 size=1000000", 6 * m.input_bytes,
                10000);
}

// ---- invalid UTF-8 in every string ----------------------------------------------

// Each ill-formed maximal subpart becomes one U+FFFD.
const std::string kBadUtf8 =
    "a\xFF"
    "b\xC0\x80"
    "c\xED\xA0\x80"
    "d\xF4\x90\x80\x80"
    "e\xE2\x82"
    "f";
const std::string kRepaired =
    "a\uFFFD"
    "b\uFFFD\uFFFD"
    "c\uFFFD\uFFFD\uFFFD"
    "d\uFFFD\uFFFD\uFFFD\uFFFD"
    "e\uFFFD"
    "f";

void put_string(Input& p, const std::string& s) {
  put_u32(p, static_cast<uint32_t>(s.size()));
  put_bytes(p, support::as_bytes(s));
}

// Every string field of all three sections holds kBadUtf8: metadata at data
// version 1 (with a build id), the file list at data version 2 (with a MIME type).
Input every_string_bad() {
  Input p;
  Input meta;
  put_u8(meta, 1);
  put_u32(meta, 0);
  put_u8(meta, 1);
  put_u32(meta, 0);
  for (int i = 0; i < 4; ++i) put_string(meta, kBadUtf8);
  put_u32(meta, 2);
  put_string(meta, kBadUtf8);
  put_string(meta, kBadUtf8);
  for (int i = 0; i < 4; ++i) put_string(meta, kBadUtf8);  // name, path, args, build id
  put_u32(p, static_cast<uint32_t>(4 + meta.size()));
  put_bytes(p, meta);

  one_chunk(p);

  Input body;
  put_string(body, kBadUtf8);     // filename
  put_string(body, kBadUtf8);     // symlink target
  put_bytes(body, Input(20, 0));  // SHA-1
  put_u8(body, 0);                // flags
  put_u32(body, 1);               // install tags
  put_string(body, kBadUtf8);
  put_u32(body, 0);            // parts
  put_u32(body, 0);            // version-2 array
  put_string(body, kBadUtf8);  // MIME type
  put_bytes(body, Input(32, 0));
  put_u32(p, static_cast<uint32_t>(body.size()));
  put_u8(p, 2);
  put_u32(p, 1);
  put_bytes(p, body);
  return p;
}

TEST(Hostile, InvalidUtf8InEveryString) {
  const Measured m = measure(
      [] {
        ContainerOptions o;
        return build_manifest(o, every_string_bad());
      },
      [](const Result<Manifest>& r) -> std::string {
        if (!r.ok()) return r.error().text();
        const Manifest& m = r.value();
        if (!m.meta) return "no metadata";
        std::vector<std::string> got;
        for (const model::Text& t :
             {m.meta->app_name, m.meta->build_version, m.meta->launch_exe, m.meta->launch_command,
              m.meta->prereq_name, m.meta->prereq_path, m.meta->prereq_args,
              m.meta->build_id.value_or(model::Text())}) {
          got.push_back(t.decoded());
        }
        for (const auto& s : m.meta->prereq_ids) got.push_back(s.decoded());
        for (const auto& f : m.file_list->file_manifest_list) {
          got.push_back(f.filename.decoded());
          got.push_back(f.symlink_target.decoded());
          got.push_back(f.mime_type.decoded());
          for (const auto& t : f.install_tags) got.push_back(t.decoded());
        }
        if (got.size() != 14) return "found " + std::to_string(got.size()) + " strings";
        for (size_t i = 0; i < got.size(); ++i) {
          if (got[i] != kRepaired) return "string " + std::to_string(i) + " is " + got[i];
        }
        return "all repaired";
      });
  expect_within("invalid UTF-8 in all 14 binary strings", m, "all repaired", 64 * KiB, 50);

  // The JSON route needs well-formed UTF-8 throughout; anything else is
  // binary, and fails on the magic number.
  for (const char* where : {"AppNameString", "Filename", "Unknown"}) {
    const Measured j = measure([&] {
      std::string doc = json_document("", R"([{"Filename":"f","FileHash":")" +
                                              std::string(60, '0') + R"(","FileChunkParts":[]}])");
      if (std::string(where) == "Unknown") {
        doc = json_document(R"("Unknown":")" + kBadUtf8 + R"(",)", "[]");
      } else {
        const std::string key = std::string("\"") + where + "\":\"";
        const size_t at = doc.find(key) + key.size();
        doc.insert(at, kBadUtf8);
      }
      return bytes_of(doc);
    });
    expect_within((std::string("invalid UTF-8 in JSON ") + where).c_str(), j,
                  "invalid data: invalid manifest magic number", 64 * KiB, 50);
  }
}

}  // namespace
}  // namespace vorlen_manifests_parser
