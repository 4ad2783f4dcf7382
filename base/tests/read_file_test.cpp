#include "base/read_file.h"

#include <string>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

TEST(ReadWholeFile, ReadsEveryByte) {
  test::TempDir dir;
  // Longer than one read buffer, with NUL bytes and a trailing CR.
  std::string content;
  for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>(i % 251));
  content += "\r";
  const std::string path = dir.file("big.bin");
  ASSERT_TRUE(write_file_atomically(path, content));
  std::string bytes = "old";
  ASSERT_TRUE(read_whole_file(path, bytes));
  EXPECT_EQ(bytes, content);

  const std::string empty = dir.file("empty.txt");
  ASSERT_TRUE(write_file_atomically(empty, ""));
  ASSERT_TRUE(read_whole_file(empty, bytes));
  EXPECT_EQ(bytes, "");
}

TEST(ReadWholeFile, FailureLeavesTheBufferAsItWas) {
  test::TempDir dir;
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"empty path", ""},
      {"missing file", dir.file("missing.txt")},
      // A folder opens but cannot be read: the failure comes after the
      // open, when a reader might have started filling the buffer.
      {"folder", dir.path()},
  };
  for (const auto& c : cases) {
    std::string bytes = "kept";
    EXPECT_FALSE(read_whole_file(c.path, bytes)) << c.what;
    EXPECT_EQ(bytes, "kept") << c.what;
  }
}

}  // namespace
}  // namespace dravilo
