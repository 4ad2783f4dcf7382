// The window's size between runs.
#include "app/window_size.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace dravilo {
namespace {

TEST(WindowSize, RememberedOnlyWhenNotTheDefault) {
  test::TempDir dir;
  const std::string path = dir.file("donnees/dravilo/fenetre.cfg");  // folders made
  int w = 1, h = 2;
  EXPECT_FALSE(read_window_size(path, w, h)) << "nothing remembered yet";
  EXPECT_EQ(w, 1);
  ASSERT_TRUE(write_window_size(path, 1200, 800));
  EXPECT_EQ(test::slurp(path), "taille_fenetre=1200,800\n");
  ASSERT_TRUE(read_window_size(path, w, h));
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 800);
  // Back to the default: no file, and the default next time.
  ASSERT_TRUE(write_window_size(path, kDefaultWindowWidth, kDefaultWindowHeight));
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_FALSE(read_window_size(path, w, h));

  // Values that are not a size are ignored.
  for (const char* line : {"taille_fenetre=12,800", "taille_fenetre=900", "taille_fenetre=a,b",
                           "taille_fenetre=900,99999999", "taille_fenetre=-900,600"}) {
    std::ofstream(dir.file("bad.cfg")) << line << "\n";
    w = 7;
    EXPECT_FALSE(read_window_size(dir.file("bad.cfg"), w, h)) << line;
    EXPECT_EQ(w, 7) << line;
  }
  EXPECT_FALSE(write_window_size("", 1000, 700));
}

}  // namespace
}  // namespace dravilo
