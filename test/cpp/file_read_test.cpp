// Whole-file reads on their own: the bytes come back exactly, whatever the
// size says, and every failure is an I/O error with the system's text.
#include "io/file_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vorlen_manifests_parser::io {
namespace {

class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vmp-file-read-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& f : made_) std::remove(f.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    made_.push_back(p);
    return p;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(FileRead, ReturnsEveryByte) {
  // Sizes around the growth step, so a read that stops early or one that
  // keeps a spare byte would show.
  for (const size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{200001}}) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    std::string name = "size-";
    name += std::to_string(n);
    const std::string p = write(name, bytes);
    const Result<std::vector<uint8_t>> r = read_whole_file(p);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value(), bytes) << n;
  }
}

TEST_F(FileRead, FileWhoseSizeSaysNothing) {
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
  const Case cases[] = {
      {dir_ + "/missing", "I/O: No such file or directory (os error 2)"},
      {dir_ + "/no/such", "I/O: No such file or directory (os error 2)"},
      {dir_, "I/O: Is a directory (os error 21)"},
      {file + "/x", "I/O: Not a directory (os error 20)"},
      // The part before the NUL names a real directory: the refusal comes
      // before the file system is asked.
      {dir_ + std::string(1, '\0') + "tail", "I/O: file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    const Result<std::vector<uint8_t>> r = read_whole_file(c.path);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), ParseError::Kind::Io);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST_F(FileRead, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string p = write("locked", {1});
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  const Result<std::vector<uint8_t>> r = read_whole_file(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "I/O: Permission denied (os error 13)");
}

}  // namespace
}  // namespace vorlen_manifests_parser::io
