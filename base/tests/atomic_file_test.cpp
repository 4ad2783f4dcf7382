#include "base/atomic_file.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace dravilo {
namespace {

using test::slurp;

TEST(AtomicFile, CreatesAndReplacesWholeFiles) {
  test::TempDir dir;
  const std::string path = dir.file("table.txt");
  ASSERT_TRUE(write_file_atomically(path, "first"));
  EXPECT_EQ(slurp(path), "first");
  ASSERT_TRUE(write_file_atomically(path, "second, longer"));
  EXPECT_EQ(slurp(path), "second, longer");
  EXPECT_EQ(dir.listing(), "table.txt") << "no temporary file is left";
}

TEST(AtomicFile, KeepsTheModeOfTheFileItReplaces) {
  test::TempDir dir;
  const std::string path = dir.file("table.txt");
  ASSERT_TRUE(write_file_atomically(path, "first"));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomically(path, "second"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(AtomicFile, FailureKeepsTheOldFileAndSaysWhy) {
  test::TempDir dir;
  const std::string path = dir.file("table.txt");
  ASSERT_TRUE(write_file_atomically(path, "precious"));
  std::string error;
  EXPECT_FALSE(write_file_atomically(dir.file("missing/x.txt"), "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(write_file_atomically(dir.path(), "x", &error)) << "a folder is not replaced";
  EXPECT_FALSE(write_file_atomically("", "x", &error));
  if (geteuid() != 0) {  // root may write anywhere
    chmod(dir.path().c_str(), 0555);
    EXPECT_FALSE(write_file_atomically(path, "lost?", &error));
    EXPECT_EQ(error, "Permission denied");
    chmod(dir.path().c_str(), 0755);
  }
  EXPECT_EQ(slurp(path), "precious");
  EXPECT_EQ(dir.listing(), "table.txt");
}

}  // namespace
}  // namespace dravilo
