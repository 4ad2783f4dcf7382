#include "base/atomic_file.h"

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>

namespace dravilo {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int entries(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  closedir(d);
  return n;
}

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dravilo-atomic-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    chmod(dir_.c_str(), 0755);
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!system(cmd.c_str());
  }
  std::string dir_;
};

TEST_F(AtomicFile, CreatesAndReplacesWholeFiles) {
  const std::string path = dir_ + "/table.txt";
  ASSERT_TRUE(write_file_atomically(path, "first"));
  EXPECT_EQ(slurp(path), "first");
  ASSERT_TRUE(write_file_atomically(path, "second, longer"));
  EXPECT_EQ(slurp(path), "second, longer");
  EXPECT_EQ(entries(dir_), 1) << "no temporary file is left";
}

TEST_F(AtomicFile, FailureKeepsTheOldFileAndSaysWhy) {
  const std::string path = dir_ + "/table.txt";
  ASSERT_TRUE(write_file_atomically(path, "precious"));
  std::string error;
  EXPECT_FALSE(write_file_atomically(dir_ + "/missing/x.txt", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(write_file_atomically(dir_, "x", &error)) << "a folder is not replaced";
  if (geteuid() != 0) {  // root may write anywhere
    chmod(dir_.c_str(), 0555);
    EXPECT_FALSE(write_file_atomically(path, "lost?", &error));
    EXPECT_EQ(error, "Permission denied");
    chmod(dir_.c_str(), 0755);
  }
  EXPECT_EQ(slurp(path), "precious");
  EXPECT_EQ(entries(dir_), 1);
}

}  // namespace
}  // namespace dravilo
