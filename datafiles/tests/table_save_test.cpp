/*
 * Saves tables into a real temporary folder and checks what is on disk afterwards, for one save
 * that succeeds and several that must fail. The fixture gives each test its own folder and a large
 * three-list table. A failed save must return false, fill in the error text and leave the earlier
 * file as it was; the folder listing also shows up any temporary file left behind.
 */
#include "datafiles/table.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravilo {
namespace {

using test::dir_listing;
using test::slurp;
using test::write_bytes;

class TableSave : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dravilo-datafiles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    columns_.channel_name[LIST_P] = "EA0";
    columns_.formula[LIST_P] = "xp";
    columns_.in_use[LIST_A] = true;
    columns_.in_use[LIST_S] = true;
    // The last row, "32766.000", "33766.000", "-16383.000" and "32.766" with tabs and CR LF, takes
    // 39 bytes, so the whole table comes to over 1 MB, far more than the small file system of the
    // full-disk test holds.
    for (int i = 0; i < 32767; ++i) {
      lists_[LIST_P].push_back({double(i), 1000.0 + i});
      lists_[LIST_A].push_back({double(i), -0.5 * i});
      lists_[LIST_S].push_back({double(i), 0.001 * i});
    }
  }
  void TearDown() override {
    // The order matters: a mounted folder cannot be removed, and a folder left at mode 0555 would
    // not let a normal user delete its entries, so both are undone before the rm.
    if (mounted_) umount(mount_dir_.c_str());
    chmod(dir_.c_str(), 0755);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    (void)!std::system(cmd.c_str());
  }
  std::string dir_, mount_dir_;
  bool mounted_ = false;
  TableColumns columns_;
  PointList lists_[3];
};

TEST_F(TableSave, ReplacesAnExistingFileEntirely) {
  const std::string path = dir_ + "/mesures.csv";
  // If the save wrote over the old bytes without cutting the file, a tail of "x" would remain and
  // the exact comparison below would fail.
  write_bytes(path, std::string(3000000, 'x'));  // longer than the new text
  PointList small[3] = {{{1, 2.5}, {2, -0.25}}, {}, {}};
  TableColumns p_only;
  p_only.channel_name[LIST_P] = "EA0";
  p_only.formula[LIST_P] = "xp";
  std::string error;
  ASSERT_TRUE(save_table_file(path, TableStyle::comma, p_only, small, &error)) << error;
  EXPECT_EQ(slurp(path), "t(s),EA0|xp\r\n1.000,2.500\r\n2.000,-0.250\r\n\n");
  EXPECT_EQ(dir_listing(dir_), "mesures.csv") << "no temporary file is left";
}

TEST_F(TableSave, NameThatCannotBeCreatedKeepsEverythingAndSaysWhy) {
  struct Row {
    const char* name;
    std::string path;
  } rows[] = {
      {"missing folder", dir_ + "/missing/mesures.txt"},
      {"name too long", dir_ + "/" + std::string(300, 'n') + ".txt"},
      {"a folder", dir_},
      {"empty name", ""},
  };
  write_bytes(dir_ + "/old.txt", "old table");
  for (const Row& r : rows) {
    std::string error;
    EXPECT_FALSE(save_table_file(r.path, TableStyle::tab, columns_, lists_, &error)) << r.name;
    EXPECT_FALSE(error.empty()) << r.name;
    EXPECT_EQ(dir_listing(dir_), "old.txt") << r.name;
  }
}

TEST_F(TableSave, ReadOnlyFolderLeavesTheOldFileWhole) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const std::string path = dir_ + "/mesures.txt";
  write_bytes(path, "old table\r\n");
  // Mode 0555 forbids creating or renaming entries but not writing into the existing file, so a
  // save that fell back to writing in place would be caught here.
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  std::string error;
  EXPECT_FALSE(save_table_file(path, TableStyle::semicolon, columns_, lists_, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(slurp(path), "old table\r\n");
  EXPECT_EQ(dir_listing(dir_), "mesures.txt");
}

// A 16 KiB file system cannot take the 1 MB table: the save fails while
// writing, and the old file is still whole.
TEST_F(TableSave, FullDiskLeavesTheOldFileWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  mount_dir_ = dir_ + "/small";
  ASSERT_EQ(mkdir(mount_dir_.c_str(), 0755), 0);
  if (mount("tmpfs", mount_dir_.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // Set only once the mount has succeeded, so that TearDown does not unmount after a skip.
  mounted_ = true;
  const std::string path = mount_dir_ + "/mesures.tab";
  const std::string old = "t(s)\tEA0|xp\r\n1.000\t2.000\r\n\n";
  write_bytes(path, old);
  // Makes sure the old file itself fitted on the small file system; otherwise the comparison after
  // the failed save would prove nothing.
  ASSERT_EQ(slurp(path), old);
  std::string error;
  EXPECT_FALSE(save_table_file(path, TableStyle::tab, columns_, lists_, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(slurp(path), old);
  EXPECT_EQ(dir_listing(mount_dir_), "mesures.tab") << "no temporary file is left";
}

}  // namespace
}  // namespace dravilo
