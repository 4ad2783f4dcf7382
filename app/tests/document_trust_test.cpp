// Files from anyone: what a settings or lesson file may load and run. A
// harmless library whose constructor leaves a mark stands for a library
// that must not be loaded; the real demonstration driver for the ones that
// must keep loading.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "store/lesson.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

using test::TempDir;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void copy_file(const std::string& from, const std::string& to) {
  ASSERT_EQ(std::system(("cp '" + from + "' '" + to + "'").c_str()), 0) << from << " -> " << to;
}

// A home of its own (the user's driver folder is ~/Dravilo/pilotes) and a
// mark file for the canary library.
struct DocumentTrust : test::AppTest<> {
  TempDir dir;
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string home, mark;

  void SetUp() override {
    home = dir.file("maison");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    setenv("HOME", home.c_str(), 1);
    mark = dir.file("canary-loaded");
    setenv("DRAVILO_CANARY_FILE", mark.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home.c_str(), 1);
    unsetenv("DRAVILO_CANARY_FILE");
  }
  std::string user_driver_folder() {
    const std::string d = home + "/Dravilo";
    mkdir(d.c_str(), 0700);
    mkdir((d + "/pilotes").c_str(), 0700);
    return d + "/pilotes";
  }
  // A lesson whose settings name `driver` in slot P.
  void write_lesson(const std::string& path, const std::string& driver) {
    Lesson l;
    l.settings = {{"nomfichpilotep$", driver}, {"numvoiep", "2"}};
    StoreError why;
    ASSERT_TRUE(save_lesson(path, l, &why)) << why.code << " " << why.detail;
  }
};

// A settings file or lesson moved to another computer: a driver path that
// does not exist there is looked for under its file name in the trusted
// folders, here the user's own driver folder; never beside the file, where
// an unzipped folder could hold a library of its own under that name. The
// slot keeps the path as stored, and only a driver found nowhere is told.
TEST_F(DocumentTrust, AMovedDriverIsFoundInTheTrustedFoldersNeverBesideTheFile) {
  const std::string stage = DRAVILO_STAGE_DIR;
  if (access((stage + "/drv_systempc.so").c_str(), R_OK) != 0)
    GTEST_SKIP() << "drv_systempc.so is not built in " << stage;
  const std::string stored = "/salle 12/poste 3/drv_systempc.so";
  test::write_bytes(dir.file("tp.cfg"), "#QL_UTF8\nnomfichpilotep$=" + stored +
                                            "\nnumvoiep=2\nnbmaxpoints=100\n");
  write_lesson(dir.file("tp.dravilo"), stored);
  copy_file(CANARY_LIBRARY, dir.file("drv_systempc.so"));  // beside the files
  copy_file(stage + "/drv_systempc.so", user_driver_folder() + "/drv_systempc.so");

  for (const int cmd : {CMD_LOAD_SETTINGS, CMD_OPEN_LESSON}) {
    test::AppParts<> f;
    f.dialogs.answer(dir.file(cmd == CMD_LOAD_SETTINGS ? "tp.cfg" : "tp.dravilo"));
    f.table.run(f.app, cmd);
    EXPECT_TRUE(f.st.slots[SLOT_P].loaded) << cmd;
    EXPECT_EQ(f.host.input_name(f.st.slots, SLOT_P, 2), "secondes dans min") << cmd;
    EXPECT_EQ(f.st.slots[SLOT_P].driver_file, stored) << "saved paths stay as stored";
    EXPECT_TRUE(f.dialogs.of_kind("message").empty()) << cmd;
    EXPECT_TRUE(f.dialogs.of_kind("confirm").empty()) << cmd;
  }
  EXPECT_FALSE(exists(mark)) << "the library beside the file was loaded";

  // Found nowhere trusted: the message of a driver that did not load.
  ASSERT_EQ(unlink((user_driver_folder() + "/drv_systempc.so").c_str()), 0);
  test::AppParts<> h;
  h.dialogs.answer(dir.file("tp.cfg"));
  h.table.run(h.app, CMD_LOAD_SETTINGS);
  EXPECT_FALSE(h.st.slots[SLOT_P].loaded);
  const auto said = h.dialogs.of_kind("message");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text.rfind("Pilote non chargé, lu dans " + dir.file("tp.cfg") + " :\n\n" +
                                   stored + "\n",
                               0),
            0u)
      << said[0].text;
  EXPECT_FALSE(exists(mark));
}

// A library that exists outside the trusted folders: the user is asked,
// with the library, its folder and the file that names it; only "Charger"
// loads it. Both kinds of file, both answers.
TEST_F(DocumentTrust, ALibraryElsewhereLoadsOnlyWhenTheUserSaysSo) {
  const std::string lib_dir = dir.file("clé usb");
  ASSERT_EQ(mkdir(lib_dir.c_str(), 0755), 0);
  const struct {
    int cmd;
    const char* file;
    const char* title;
    bool yes;
  } cases[] = {
      {CMD_LOAD_SETTINGS, "tp.cfg", "Charger réglages", false},
      {CMD_OPEN_LESSON, "tp.dravilo", "Ouvrir une séance…", false},
      {CMD_LOAD_SETTINGS, "tp.cfg", "Charger réglages", true},
      {CMD_OPEN_LESSON, "tp.dravilo", "Ouvrir une séance…", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A library of its own for each case: one the process has loaded
    // already would not run its constructor again.
    const std::string lib = lib_dir + "/x" + std::to_string(++n) + ".so";
    copy_file(CANARY_LIBRARY, lib);
    test::write_bytes(dir.file("tp.cfg"), "#QL_UTF8\nnomfichpilotep$=" + lib + "\nnumvoiep=0\n");
    write_lesson(dir.file("tp.dravilo"), lib);
    unlink(mark.c_str());
    test::AppParts<> f;
    f.dialogs.answer(dir.file(c.file));
    f.dialogs.answer_confirm(c.yes);
    f.table.run(f.app, c.cmd);
    const auto asked = f.dialogs.of_kind("confirm");
    ASSERT_EQ(asked.size(), 1u) << c.file;
    EXPECT_EQ(asked[0].title, c.title);
    for (const std::string& part : {lib.substr(lib_dir.size() + 1), lib_dir, dir.file(c.file)})
      EXPECT_NE(asked[0].text.find(part), std::string::npos) << part << " in " << asked[0].text;
    EXPECT_EQ(asked[0].preset, "Charger|Ne pas charger");
    EXPECT_EQ(exists(mark), c.yes) << c.file << (c.yes ? " was not loaded" : " was loaded");
    EXPECT_EQ(f.st.slots[SLOT_P].loaded, c.yes);
    EXPECT_EQ(f.st.slots[SLOT_P].driver_file, lib);
    const auto said = f.dialogs.of_kind("message");
    ASSERT_EQ(said.size(), c.yes ? 0u : 1u) << c.file;
    if (!c.yes) {
      EXPECT_NE(said[0].text.find(lib + "\nrefusé : la bibliothèque n'est pas dans un dossier de pilotes"),
                std::string::npos)
          << said[0].text;
    }
  }
}

// "Retenir ma réponse pour ce fichier": the same file opened again is not
// asked about and gets the kept answer; a file changed by one byte, a
// library replaced, or an answer given without the box ticked asks again.
TEST_F(DocumentTrust, AKeptAnswerHoldsForThatFileAndThatLibraryOnly) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  unsetenv("XDG_CONFIG_HOME");
  const std::string lib = dir.file("x-kept.so");
  copy_file(CANARY_LIBRARY, lib);
  const std::string cfg = dir.file("tp.cfg");
  const std::string settings = "#QL_UTF8\nnomfichpilotep$=" + lib + "\nnumvoiep=0\n";
  struct Step {
    const char* what;
    std::string file_text;  // the settings file before this opening
    bool replace_library;   // the library's bytes changed before it
    bool yes, tick;         // the answer, when asked
    bool asked, loaded;
  };
  const Step steps[] = {
      {"first, kept", settings, false, true, true, true, true},
      {"same file again", settings, false, false, false, false, true},
      {"one byte more", settings + "\n", false, false, false, true, false},
      {"refused and kept", settings + "\n", false, false, true, true, false},
      {"kept refusal", settings + "\n", false, true, false, false, false},
      {"first file, library replaced", settings, true, true, false, true, true},
      {"not kept", settings, false, true, false, true, true},
  };
  for (const Step& s : steps) {
    test::write_bytes(cfg, s.file_text);
    if (s.replace_library) {
      std::ofstream(lib, std::ios::app | std::ios::binary) << std::string(16, '\0');
    }
    test::AppParts<> f;
    f.dialogs.answer(cfg);
    f.dialogs.answer_confirm(s.yes);
    f.dialogs.answer_remember(s.tick);
    f.table.run(f.app, CMD_LOAD_SETTINGS);
    EXPECT_EQ(f.dialogs.of_kind("confirm").size(), s.asked ? 1u : 0u) << s.what;
    if (s.asked) {
      ASSERT_EQ(f.dialogs.remember_labels.size(), 1u) << s.what;
      EXPECT_EQ(f.dialogs.remember_labels[0],
                "Retenir ma réponse pour ce fichier (tant qu'il ne change pas)");
    }
    EXPECT_EQ(f.st.slots[SLOT_P].loaded, s.loaded) << s.what;
  }
  struct stat sb;
  const std::string kept = home + "/.config/dravilo/bibliotheques-retenues";
  ASSERT_EQ(stat(kept.c_str(), &sb), 0) << kept;
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home + "/.config/dravilo").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
}

// A file naming the same foreign library in every slot and thousands of
// times asks once; the box lists ten drivers and says how many more.
TEST_F(DocumentTrust, OneQuestionPerFileAndTenDriversListed) {
  const std::string lib = dir.file("x.so");
  copy_file(CANARY_LIBRARY, lib);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "nomfichpilotep$=" + lib + "\n";
  for (int i = 0; i < 3000; ++i) text += "nomfichpilotea$=/absent/d" + std::to_string(i) + ".so\n";
  test::write_bytes(dir.file("tp.cfg"), text);
  dialogs.answer(dir.file("tp.cfg"));
  table.run(app, CMD_LOAD_SETTINGS);
  EXPECT_EQ(dialogs.of_kind("confirm").size(), 1u);
  EXPECT_FALSE(exists(mark));
  const auto said = dialogs.of_kind("message");
  ASSERT_EQ(said.size(), 1u);
  size_t listed = 0;
  for (size_t at = said[0].text.find(lib); at != std::string::npos;
       at = said[0].text.find(lib, at + 1))
    ++listed;
  EXPECT_EQ(listed, 10u);
  EXPECT_NE(said[0].text.find("… et 4990 autres pilotes non chargés"), std::string::npos)
      << said[0].text.substr(0, 2000);
  EXPECT_LT(said[0].text.size(), 3000u);
}

// Files that are not regular files are not read, whether named by the
// user (settings, language, table) or by an "f_lng" line of a settings
// file or a lesson: /dev/zero once filled the memory until the program
// aborted.
TEST_F(DocumentTrust, DevicesAreNeitherSettingsNorLanguageFiles) {
  test::write_bytes(dir.file("tp.cfg"), "f_lng=/dev/zero\nnumvoiep=3\n");
  write_lesson(dir.file("tp.dravilo"), "");
  {
    Lesson l;
    l.settings = {{"f_lng", "/dev/zero"}};
    StoreError why;
    ASSERT_TRUE(save_lesson(dir.file("tp.dravilo"), l, &why)) << why.code << " " << why.detail;
  }
  const struct {
    int cmd;
    std::string file;
    bool told;
  } cases[] = {{CMD_LOAD_SETTINGS, dir.file("tp.cfg"), true},
               {CMD_OPEN_LESSON, dir.file("tp.dravilo"), true},
               {CMD_LOAD_SETTINGS, "/dev/zero", true},
               {CMD_LANGUAGE, "/dev/zero", true},
               {CMD_READ_TABLE, "/dev/zero", true},
               {CMD_LANGUAGE, dir.path(), false}};  // a folder, silent as before
  for (const auto& c : cases) {
    test::AppParts<> f;
    f.dialogs.answer(c.file);
    f.table.run(f.app, c.cmd);
    const auto said = f.dialogs.of_kind("message");
    if (!c.told) {
      EXPECT_TRUE(said.empty()) << c.file;
      continue;
    }
    ASSERT_EQ(said.size(), 1u) << c.file;
    EXPECT_NE(said[0].text.find("Ce n'est pas un fichier ordinaire : il n'est pas lu."),
              std::string::npos)
        << said[0].text;
    if (c.file == dir.file("tp.cfg")) {
      EXPECT_EQ(f.st.slots[SLOT_P].channel, 3) << "the rest is read";
    }
  }
  // Too large for a settings file.
  test::write_bytes(dir.file("big.cfg"), std::string(600 * 1024, '#'));
  dialogs.answer(dir.file("big.cfg"));
  table.run(app, CMD_LOAD_SETTINGS);
  ASSERT_EQ(dialogs.of_kind("message").size(), 1u);
  EXPECT_EQ(dialogs.of_kind("message")[0].text,
            "Ce fichier est trop grand pour être lu :\n" + dir.file("big.cfg"));
}

}  // namespace
}  // namespace dravilo
