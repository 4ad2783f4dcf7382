#include "base/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A writer that opens the temporary file by name (as the workbook library
// does): the commit flushes it, gives it the old file's mode and renames it
// over the target; without a commit the target is left as it was.
TEST(ReplacementFile, WrittenByNameThenCommittedOrDropped) {
  test::TempDir dir;
  const std::string path = dir.file("book.xlsx");
  ASSERT_TRUE(write_file_atomically(path, "old"));
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  auto write_by_name = [](const std::string& name, const char* text) {
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  };
  {
    ReplacementFile tmp(path);
    ASSERT_TRUE(tmp.ok());
    tmp.close_fd();
    write_by_name(tmp.path(), "dropped");
  }
  EXPECT_EQ(slurp(path), "old");
  EXPECT_EQ(dir.listing(), "book.xlsx") << "the temporary file goes with the object";
  {
    ReplacementFile tmp(path);
    ASSERT_TRUE(tmp.ok());
    tmp.close_fd();
    write_by_name(tmp.path(), "new");
    ASSERT_TRUE(tmp.commit());
  }
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(dir.listing(), "book.xlsx");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

TEST(ReplacementFile, SaysWhyItCannotBeMade) {
  test::TempDir dir;
  struct Case {
    std::string target;
    int error;
  } cases[] = {
      {"", ENOENT},
      {dir.path(), EISDIR},
      {dir.file("missing/x.txt"), ENOENT},
  };
  for (const Case& c : cases) {
    ReplacementFile tmp(c.target);
    EXPECT_FALSE(tmp.ok()) << c.target;
    EXPECT_EQ(tmp.error(), c.error) << c.target;
    EXPECT_FALSE(tmp.commit()) << c.target;
  }
  EXPECT_EQ(dir.listing(), "");
}

// A save cut short by a kill leaves its hidden temporary file beside the
// target (48 MB for a large lesson); the next start removes it. A save that
// another program (here: this one) is making at that moment stays.
TEST(AtomicFile, TheNextStartRemovesTheFilesOfSavesCutShort) {
  test::TempDir dir;
  const std::string registry = dir.file("saves-in-progress");
  set_save_registry(registry);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ReplacementFile* cut = new ReplacementFile(dir.file("séance.dravilo"));
    if (!cut->ok() || write(cut->fd(), "half a lesson", 13) != 13) _exit(1);
    _exit(0);  // killed: no destructor runs
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ReplacementFile in_progress(dir.file("tableau.txt"));
  ASSERT_TRUE(in_progress.ok());
  const std::string before = dir.listing();
  EXPECT_NE(before.find(".séance.dravilo."), std::string::npos) << before;

  EXPECT_EQ(remove_interrupted_saves(registry), 1u);
  const std::string after = dir.listing();
  EXPECT_EQ(after.find(".séance.dravilo."), std::string::npos) << after;
  EXPECT_NE(after.find(".tableau.txt."), std::string::npos) << "a save in progress was removed";
  EXPECT_EQ(slurp(registry), in_progress.path() + "\n") << "only the save in progress is kept";
  set_save_registry("");
}

}  // namespace
}  // namespace dravilo
