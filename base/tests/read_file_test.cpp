#include "base/read_file.h"

#include <sys/stat.h>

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

// Only regular files are read, up to the caller's limit: /dev/zero once
// filled the memory until the program aborted, and a FIFO would block the
// window until someone wrote to it.
TEST(ReadRegularFile, RefusesDevicesPipesFoldersAndTooLargeFiles) {
  test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.file("big.txt");
  ASSERT_TRUE(write_file_atomically(big, std::string(1001, 'x')));
  const struct {
    const char* what;
    std::string path;
    size_t limit;
    ReadResult result;
  } cases[] = {
      {"/dev/zero", "/dev/zero", 1 << 20, ReadResult::not_regular},
      {"/dev/urandom", "/dev/urandom", 1 << 20, ReadResult::not_regular},
      {"a FIFO nobody writes to", fifo, 1 << 20, ReadResult::not_regular},
      {"a folder", dir.path(), 1 << 20, ReadResult::not_regular},
      {"one byte too many", big, 1000, ReadResult::too_large},
      {"missing", dir.file("missing"), 1 << 20, ReadResult::cannot_open},
      {"at the limit", big, 1001, ReadResult::ok},
  };
  for (const auto& c : cases) {
    std::string bytes = "kept";
    EXPECT_EQ(read_regular_file(c.path, c.limit, bytes), c.result) << c.what;
    if (c.result != ReadResult::ok) EXPECT_EQ(bytes, "kept") << c.what;
    else EXPECT_EQ(bytes, std::string(1001, 'x'));
  }
}

}  // namespace
}  // namespace dravilo
