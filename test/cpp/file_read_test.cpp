// Whole-file reads on their own: the bytes come back exactly, whatever the
// size says, and every failure is an I/O error with the system's text.
#include "io/file_read.hpp"

#include <gtest/gtest.h>

#include "memory_probe.hpp"
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vorlen_manifests_parser::io {
namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 text, as the reader takes them; the file system calls here
// get them as such on every platform (UTF-16 on Windows).
fs::path native(const std::string& utf8) {
  // The copy turns each char into char8_t, and fs::path takes a u8string as UTF-8. A plain
  // std::string would be read in the platform's narrow encoding, which on Windows need not be
  // UTF-8.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Gives a test its own folder under the temp directory and removes it afterwards. dir_ and the
// paths from write() stay UTF-8 strings with forward slashes, the form handed to read_whole_file;
// native() converts them for std::filesystem.
class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = fs::temp_directory_path() /
                         ("vmp-file-read-" + std::to_string(std::random_device{}()) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    const std::u8string u8 = dir.generic_u8string();
    dir_.assign(u8.begin(), u8.end());
  }
  void TearDown() override {
    std::error_code ec;
#ifdef _WIN32
    // The C runtime's calls under remove_all stop at 260 characters: what
    // was written goes first, with its folders, in the \\?\ form.
    const auto long_form = [](const fs::path& p) {
      // Windows does not normalise a path in this form, so it has to be absolute and use
      // backslashes already.
      return L"\\\\?\\" + fs::absolute(p).make_preferred().wstring();
    };
    // Each file goes first, then its parents up to dir_. RemoveDirectoryW fails on a folder that
    // still holds something, so a shared folder outlasts all but its last file. has_relative_path
    // ends the climb at the root should dir_ not be met.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      fs::path p = native(*it);
      DeleteFileW(long_form(p).c_str());
      for (p = p.parent_path(); p != native(dir_) && p.has_relative_path(); p = p.parent_path()) {
        RemoveDirectoryW(long_form(p).c_str());
      }
    }
    fs::remove_all(native(dir_), ec);
#else
    fs::remove_all(native(dir_), ec);
#endif
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string p = dir_ + "/" + name;
    fs::create_directories(native(p).parent_path());
    made_.push_back(p);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a read
    // that follows sees all the bytes.
    std::ofstream(native(p), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(FileRead, ReturnsEveryByte) {
  // Sizes around the growth step, so a read that stops early or one that
  // keeps a spare byte would show. A JSON manifest is read to its end.
  for (const size_t n : {size_t{0}, size_t{1}, size_t{40}, size_t{41}, size_t{65535}, size_t{65536},
                         size_t{200001}}) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    if (n > 0) bytes[0] = '{';
    std::string name = "size-";
    name += std::to_string(n);
    const std::string p = write(name, bytes);
    const Result<std::vector<uint8_t>> r = read_whole_file(p);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), bytes) << n;
  }
}

TEST_F(FileRead, NamesBeyondAscii) {
  // Non-ASCII names, and one past the old 260-character limit of Windows.
  const std::string long_dir = std::string(120, 'd') + "/" + std::string(120, 'e') + "/";
  // The first literal is split after \x9f because a hex escape takes every hex digit that follows,
  // and the e would become part of it.
  for (const std::string& name : {std::string("Gr\xc3\xb6\xc3\x9f"
                                              "e-\xe5\x90\x8d.manifest"),
                                  long_dir + std::string(100, 'f') + ".manifest"}) {
    const std::vector<uint8_t> bytes = {'V', 'M', 'P', static_cast<uint8_t>(name.size())};
    const std::string p = write(name, bytes);
    const Result<std::vector<uint8_t>> r = read_whole_file(p);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), bytes);
  }
}

TEST_F(FileRead, FileWhoseSizeSaysNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "no /proc on Windows";
#endif
  // Files under /proc report size 0 and still have bytes.
  const Result<std::vector<uint8_t>> r = read_whole_file("/proc/self/cmdline");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->empty());
}

TEST_F(FileRead, FailuresCarryTheSystemText) {
  const std::string file = write("plain", {1, 2, 3});
  struct Case {
    std::string path;
    std::string text;
  };
#ifdef _WIN32
  // Windows' own texts, in the system's language: the codes are what is fixed.
  const Case cases[] = {
      {dir_ + "/missing", "2"},
      {dir_ + "/no/such", "3"},
      {dir_, "5"},
      {dir_ + std::string(1, '\0') + "tail", "I/O: file name contained an unexpected NUL byte"},
  };
#else
  const Case cases[] = {
      {dir_ + "/missing", "I/O: No such file or directory (os error 2)"},
      {dir_ + "/no/such", "I/O: No such file or directory (os error 2)"},
      {dir_, "I/O: Is a directory (os error 21)"},
      {file + "/x", "I/O: Not a directory (os error 20)"},
      // The part before the NUL names a real directory: the refusal comes
      // before the file system is asked.
      {dir_ + std::string(1, '\0') + "tail", "I/O: file name contained an unexpected NUL byte"},
  };
#endif
  for (const Case& c : cases) {
    const Result<std::vector<uint8_t>> r = read_whole_file(c.path);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), ParseError::Kind::Io);
    if (c.text.size() > 3) {
      EXPECT_EQ(r.error().text(), c.text);
    } else {
      // The message between the prefix and the code must begin and end with something other than a
      // space, which catches untrimmed system text. regex_match has to cover the whole string.
      const std::regex shape("I/O: [^ ].*[^ ] \\(os error " + c.text + "\\)");
      EXPECT_TRUE(std::regex_match(r.error().text(), shape)) << r.error().text();
      EXPECT_EQ(r.error().text().find("Unknown error"), std::string::npos) << r.error().text();
    }
  }
}

TEST_F(FileRead, UnreadableFile) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permissions: not on Windows";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string p = write("locked", {1});
  // Mode 0 takes reading from the owner too. TearDown can still delete the file, since that needs
  // write access to the folder and not to the file.
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  const Result<std::vector<uint8_t>> r = read_whole_file(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "I/O: Permission denied (os error 13)");
#endif
}

// Header bytes: magic, header size, the two payload sizes, a zero digest, the
// storage flags and a version.
std::vector<uint8_t> header(uint32_t magic, int32_t start, int32_t uncompressed, int32_t compressed,
                            uint8_t stored_as) {
  // Bytes 16 to 35 stay zero as the digest; the storage byte follows at 36 and the version at 37
  // to 40.
  std::vector<uint8_t> h(41, 0);
  auto put = [&](size_t at, uint32_t v) {
    // Little-endian whatever the host: 41 becomes 29 00 00 00 in hex, and -1, cast to unsigned, FF
    // FF FF FF.
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, magic);
  put(4, static_cast<uint32_t>(start));
  put(8, static_cast<uint32_t>(uncompressed));
  put(12, static_cast<uint32_t>(compressed));
  h[36] = stored_as;
  put(37, 21);
  return h;
}

TEST(BinaryExtent, HowFarTheParseCanLook) {
  constexpr uint32_t kMagic = 0x44BEC00C;
  struct Case {
    const char* what;
    std::vector<uint8_t> prefix;
    uint64_t extent;
  };
  const Case cases[] = {
      {"no header yet", {0x0C, 0xC0}, kMaxBinaryManifestSize},
      {"another magic", header(0, 41, 100, 10, 1), 41},
      {"stored: the uncompressed size counts", header(kMagic, 41, 100, 10, 0), 141},
      {"compressed: the compressed size counts", header(kMagic, 41, 100, 10, 1), 51},
      {"an empty payload still needs a byte to start in", header(kMagic, 60, 0, 0, 0), 61},
      {"a negative size is refused whatever follows", header(kMagic, 41, -1, 10, 0), 41},
      {"a negative start too", header(kMagic, -5, 100, 10, 1), 41},
      {"an unversioned header is measured the same", header(kMagic, 37, 3, 10, 0), 41},
      {"an unversioned header, a larger payload", header(kMagic, 37, 30, 10, 0), 67},
      {"the largest", header(kMagic, 0x7FFFFFFF, 0, 0x7FFFFFFF, 1), kMaxBinaryManifestSize},
  };
  for (const Case& c : cases) EXPECT_EQ(binary_extent(c.prefix), c.extent) << c.what;
}

TEST_F(FileRead, RegularFilesBeyondTheLargestManifestAreRefusedUnread) {
  struct Case {
    uint8_t first;
    uint64_t size;
    const char* text;
  };
  const Case cases[] = {
      {0x0C, kMaxBinaryManifestSize + 1,
       "I/O: file of 4294967295 bytes exceeds the largest manifest (4294967294 bytes)"},
      {'{', kMaxJsonManifestSize + 1,
       "I/O: file of 1073741825 bytes exceeds the largest manifest (1073741824 bytes)"},
  };
  for (const Case& c : cases) {
    const std::string p = write(c.first == '{' ? "big.json" : "big.bin", {c.first});
    fs::resize_file(native(p), c.size);
    const Result<std::vector<uint8_t>> r = read_whole_file(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
  }
}

// The first bytes decide what is read: a binary manifest as far as its header
// reaches, whatever the file holds after it (a sparse tail of gigabytes
// costs nothing), and a file too large for its kind is refused by its size.
TEST_F(FileRead, RegularFilesAreReadOnlyAsFarAsTheirHeaderReaches) {
  constexpr uint32_t kMagic = 0x44BEC00C;
  std::vector<uint8_t> manifest = header(kMagic, 41, 59, 0, 0);
  manifest.resize(100, 0xAB);
  std::vector<uint8_t> other_magic = header(0x12345678, 41, 59, 0, 0);
  std::vector<uint8_t> reaches_beyond = header(kMagic, 41, 5000, 0, 0);
  reaches_beyond.resize(300, 0xCD);
  constexpr uint64_t kSparse = (uint64_t{4} << 30) - 4096;
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    uint64_t size;  // the file's size; past the head, a sparse tail
    size_t kept;    // bytes returned, or 0 for the refusal below
    const char* refusal;
  };
  const Case cases[] = {
      {"a tail of garbage", manifest, 1 << 20, 100, nullptr},
      {"a sparse tail", manifest, kSparse, 100, nullptr},
      {"another magic: the header alone", other_magic, kSparse, 41, nullptr},
      {"a header reaching past the end: all of it", reaches_beyond, 300, 300, nullptr},
      {"JSON beyond its bound",
       {'{', ' '},
       kSparse,
       0,
       "I/O: file of 4294963200 bytes exceeds the largest manifest (1073741824 bytes)"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> head = c.head;
    const std::string p = write("case", head);
    fs::resize_file(native(p), c.size);
    head.resize(c.kept);
    const auto check = [&] {
      const Result<std::vector<uint8_t>> r = read_whole_file(p);
      if (c.refusal != nullptr) {
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().text(), c.refusal) << c.what;
      } else {
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
        EXPECT_EQ(r.value(), head) << c.what;
      }
    };
    check();
    if (c.size > (uint64_t{1} << 30) && testing::address_space_probe_available()) {
      const int64_t kib = testing::peak_address_space_growth_kib(check);
      EXPECT_GE(kib, 0) << c.what;
      EXPECT_LT(kib, 64 * 1024) << c.what;
    }
  }
}

#ifndef _WIN32
// FIFOs and devices in the file system: POSIX only.
class Fifo : public FileRead {
 protected:
  std::string make(const std::string& name) {
    const std::string p = dir_ + "/" + name;
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
  }
};

TEST_F(Fifo, AStreamIsReadAsFarAsItsHeaderReaches) {
  const std::string p = make("endless");
  // Stored uncompressed, so the extent is 41 + 59 = 100 bytes, the size the manifest is filled up
  // to.
  std::vector<uint8_t> manifest = header(0x44BEC00C, 41, 59, 0, 0);
  manifest.resize(100, 0xAB);
  std::atomic<bool> stop{false};
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread.
  std::thread writer([&] {
    const int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::write(fd, manifest.data(), manifest.size()), 100);
    const std::vector<uint8_t> more(65536, 0xCD);
    // More data than the header asks for. Once the reader has closed its end, write fails with
    // EPIPE and the loop ends; SIGPIPE is ignored above because it would kill the process instead.
    while (!stop && ::write(fd, more.data(), more.size()) > 0) {
    }
    ::close(fd);
  });
  const Result<std::vector<uint8_t>> r = read_whole_file(p);
  stop = true;
  // Joined before any ASSERT below can return: destroying a joinable std::thread ends the process.
  writer.join();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), manifest);
}

TEST_F(Fifo, AReadWaitsForALateWriterOrIsAbandoned) {
  const std::string p = make("late");
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{}", 2), 2);
    ::close(fd);
  });
  const Result<std::vector<uint8_t>> late = read_whole_file(p);
  writer.join();
  ASSERT_TRUE(late.ok()) << late.error().text();
  EXPECT_EQ(late.value(), (std::vector<uint8_t>{'{', '}'}));

  // Nobody ever writes: the wait decides.
  int asked = 0;
  // A lambda without captures, so the counter travels through the void pointer. Returning false
  // gives up the wait, and the count of 1 below shows that it is not asked again.
  const ReadWait give_up{[](void* asked, int) {
                           ++*static_cast<int*>(asked);
                           return false;
                         },
                         &asked};
  const Result<std::vector<uint8_t>> abandoned = read_whole_file(make("never"), give_up);
  ASSERT_FALSE(abandoned.ok());
  EXPECT_EQ(abandoned.error().text(), "I/O: read abandoned");
  EXPECT_EQ(asked, 1);
}

TEST_F(FileRead, DevicesStopAfterOneHeader) {
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    // Neither device comes to an end of file. For /dev/zero the magic reads as 0, as in the
    // "another magic" case of the extent table, and the read stops at 41 bytes.
    const Result<std::vector<uint8_t>> r = read_whole_file(device);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->size(), 41u) << device;
  }
}
#endif

}  // namespace
}  // namespace vorlen_manifests_parser::io
