// Commands 14 and 15 and the automatic settings file, on the real program
// state with a host that records the driver loads.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "settings/settings_file.h"
#include "tests/support/app_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

// Records every load; a load "succeeds" when the path is not empty.
class RecordingHost : public test::NoDriverHost {
 public:
  // One entry per call in call order, as slot number, colon, path: "0:/labo/élève/drv.so" is a
  // load into slot 0, and "3:" is a load of an empty path into slot 3.
  std::vector<std::string> loads;
  void* load(Slots& slots, SlotId slot, const std::string& path) override {
    loads.push_back(std::to_string(slot) + ":" + path);
    // An empty path clears the flag, so a settings line that names no driver leaves its slot
    // unloaded here.
    slots[slot].loaded = !path.empty();
    return nullptr;
  }
};

using test::slurp;

// Each test works in its own temporary folder, and the fixture puts the current folder back
// afterwards because some tests change it for the whole process. Tests compare the state through
// saved_text() rather than field by field.
struct SettingsCommands : test::AppTest<RecordingHost> {
  std::string dir, old_cwd;

  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/dravilo-settings-cmd-XXXXXX";
    dir = mkdtemp(tmpl);
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
  }
  void TearDown() override {
    // Leave the temporary folder before it is removed, so that the next test in this process
    // starts from a folder that exists.
    if (chdir(old_cwd.c_str()) != 0) std::perror("chdir");
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Gives the live state as the text a settings file would hold. Equal texts before and after a
  // command mean that no driver file, channel, formula, scale, interval or point limit changed.
  std::string saved_text() {
    SettingsFields f;
    // The fields are pointers into st, so the text follows the state at the time of the call. The
    // driver and channel come from the slots, but the formula comes from the separate quantities
    // array under the same index.
    for (int s = 0; s < 4; ++s)
      f.slot[s] = {&st.slots.slot[s].driver_file, &st.slots.slot[s].channel,
                   &st.quantities[size_t(s)].formula};
    f.scale = &st.scale;
    f.interval = &st.experiment.interval;
    f.max_points = &st.experiment.max_points;
    return settings_text(f);
  }
};

TEST_F(SettingsCommands, LoadAsksWithItsFrenchTitleAndAppliesTheFile) {
  const std::string path = dir + "/tp.cfg";
  test::write_bytes(path,
             "#QL_UTF8\n"
             "nomfichpilotep$=/labo/élève/drv.so\n"
             "numvoiep=2\n"
             "fonc_transfo_p$=xp*5/1024\n"
             "f_lng=" + dir + "/en.lng\n"
             "nomfichpilotesa$=\n"
             "maxy=55.5\n"
             "intervalle=3\n"
             "nbmaxpoints=70000\n");
  test::write_bytes(dir + "/en.lng", "ch_menu_quitte$=Quit\nch_menu_stop$=\n");
  window.set_item_label(CMD_LOAD_SETTINGS, "Load settings");  // a translated menu keeps the French title
  dialogs.answer(path);
  table.run(app, CMD_LOAD_SETTINGS);

  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "open");
  EXPECT_EQ(dialogs.calls[0].title, "Charger réglages");
  EXPECT_EQ(dialogs.calls[0].text, "*.cfg|*.cfg|Tous les fichiers|*")
      << "the .cfg filter first, then every file";
  // Only slots named in the file reach the host, slot 0 before slot 3. The empty nomfichpilotesa$
  // line still makes a load call, with an empty path, while the two slots without a line make
  // none.
  EXPECT_EQ(host.loads, (std::vector<std::string>{"0:/labo/élève/drv.so", "3:"}));
  EXPECT_EQ(st.slots[SLOT_P].driver_file, "/labo/élève/drv.so");
  EXPECT_EQ(st.slots[SLOT_P].channel, 2);
  EXPECT_EQ(st.quantities[SLOT_P].formula, "xp*5/1024");
  EXPECT_EQ(st.scale.maxy, 55.5);
  EXPECT_EQ(st.experiment.interval, 3);
  // The point limit wraps at 16 bits: the file's 70000 becomes 70000 - 65536 = 4464.
  EXPECT_EQ(st.experiment.max_points, 4464);
  EXPECT_EQ(window.labels[16], "Quit") << "the f_lng line relabels the live menu";
  EXPECT_FALSE(window.enabled[41]);
  EXPECT_EQ(window.images_shown, 0) << "loading settings does not redraw";
}

TEST_F(SettingsCommands, CancelledDialogsChangeNothingAndSayNothing) {
  const std::string before = saved_text();
  // No answer is queued, so both dialogs come back as cancelled.
  table.run(app, CMD_LOAD_SETTINGS);
  table.run(app, CMD_SAVE_SETTINGS);
  ASSERT_EQ(dialogs.calls.size(), 2u);
  EXPECT_EQ(dialogs.calls[1].kind, "save");
  EXPECT_EQ(dialogs.calls[1].title, "Sauver réglages");
  EXPECT_EQ(dialogs.calls[1].text, "*.cfg|*.cfg");
  EXPECT_TRUE(dialogs.of_kind("message").empty());
  EXPECT_EQ(saved_text(), before);
  EXPECT_TRUE(host.loads.empty());
}

TEST_F(SettingsCommands, SaveThenLoadRestoresTheSetUp) {
  st.slots[SLOT_P].driver_file = "/home/zoé/pilotes/drv_systempc.so";
  st.slots[SLOT_P].channel = 2;
  st.quantities[SLOT_A].formula = "xa*1.5+ñ";
  st.slots[SLOT_SA].channel = 1;
  st.scale.minx = -0.5;
  st.experiment.max_points = 250;
  const std::string path = dir + "/réglage.cfg";  // no extension is added
  dialogs.answer(path);
  table.run(app, CMD_SAVE_SETTINGS);
  EXPECT_TRUE(dialogs.of_kind("message").empty());
  // The file holds exactly the text built from the state, under the very name that was typed.
  EXPECT_EQ(slurp(path), saved_text());

  // A second state with its own dialogs, sharing only the window, host and clock: the values
  // checked below can have come only from the file.
  ProgramState fresh;
  test::ScriptedDialogs d2;
  App app2{fresh, d2, window, host, clock};
  d2.answer(path);
  table.run(app2, CMD_LOAD_SETTINGS);
  EXPECT_EQ(fresh.slots[SLOT_P].driver_file, "/home/zoé/pilotes/drv_systempc.so");
  EXPECT_EQ(fresh.slots[SLOT_P].channel, 2);
  EXPECT_EQ(fresh.quantities[SLOT_A].formula, "xa*1.5+ñ");
  EXPECT_EQ(fresh.slots[SLOT_SA].channel, 1);
  EXPECT_EQ(fresh.scale.minx, -0.5);
  EXPECT_EQ(fresh.experiment.max_points, 250);
}

TEST_F(SettingsCommands, FailedSaveShowsWhyAndKeepsTheOldFile) {
  // Too long a name for the temporary file beside it, whoever runs the test.
  const std::string path = dir + "/" + std::string(250, 'x') + ".cfg";
  // The name is 250 + 4 = 254 bytes, within the usual Linux limit of 255, so this file can be
  // created while a longer name beside it fails with ENAMETOOLONG.
  test::write_bytes(path, "numvoiep=7\n");
  // Makes the new text differ from the old file; a save that touched the file would show in the
  // last comparison.
  st.slots[SLOT_P].channel = 1;
  dialogs.answer(path);
  table.run(app, CMD_SAVE_SETTINGS);
  const auto messages = dialogs.of_kind("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Sauver réglages");
  EXPECT_TRUE(messages[0].error) << "a failure shows as an error";
  EXPECT_NE(messages[0].text.find(path), std::string::npos) << messages[0].text;
  EXPECT_NE(messages[0].text.find(std::strerror(ENAMETOOLONG)), std::string::npos)
      << messages[0].text;
  EXPECT_EQ(slurp(path), "numvoiep=7\n");

  // A second cause, a folder that does not exist, must give its own system reason and one more
  // message.
  dialogs.answer(dir + "/no/such/folder.cfg");
  table.run(app, CMD_SAVE_SETTINGS);
  ASSERT_EQ(dialogs.of_kind("message").size(), 2u);
  EXPECT_NE(dialogs.of_kind("message")[1].text.find(std::strerror(ENOENT)), std::string::npos);
}

TEST_F(SettingsCommands, MissingAutomaticFileChangesNothingAndCreatesNothing) {
  // The new folder is empty, so the automatic file is sure to be missing.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const std::string before = saved_text();
  read_auto_settings(app);
  EXPECT_EQ(saved_text(), before);
  EXPECT_TRUE(host.loads.empty());
  EXPECT_TRUE(dialogs.calls.empty());
  EXPECT_EQ(access((dir + "/dravilo-auto.cfg").c_str(), F_OK), -1) << "no file is created";
}

TEST_F(SettingsCommands, AutomaticFileIsReadFromTheCurrentFolder) {
  test::write_bytes(dir + "/dravilo-auto.cfg", "nomfichpilotep$=./drv.so\nnumvoiep=2\n");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  read_auto_settings(app);
  // The relative path reaches the host as written in the file.
  EXPECT_EQ(host.loads, (std::vector<std::string>{"0:./drv.so"}));
  EXPECT_EQ(st.slots[SLOT_P].channel, 2);
  // This file has no scale lines and no picture was shown before, unlike the next test, which
  // expects one redraw.
  EXPECT_EQ(window.images_shown, 0);
}

// A scale in the automatic file is the first picture's, not the start
// scale's until some later redraw.
TEST_F(SettingsCommands, AutomaticFileScaleIsDrawnAtOnce) {
  redraw_graph(app);  // the start-up's first picture
  const int before = window.images_shown;
  // The starting plot ends below 20, so reaching 60 further down can only come from the file.
  EXPECT_LT(st.plot.xmax, 20.0);
  test::write_bytes(dir + "/dravilo-auto.cfg", "minx=0\nmaxx=60\nminy=0\nmaxy=60\n");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  read_auto_settings(app);
  // Four scale lines cause one redraw, not four.
  EXPECT_EQ(window.images_shown, before + 1);
  // The plot window is the scale with its margins.
  EXPECT_LE(st.plot.xmin, 0.0);
  EXPECT_GE(st.plot.xmax, 60.0);
  // The upper bound keeps the margin under 10 units beyond the limit of 60.
  EXPECT_LT(st.plot.xmax, 70.0);
  EXPECT_GE(st.plot.ymax, 60.0);
}

// The shipped automatic file, read in the stage folder with the real host,
// puts the demonstration driver in slot P on "secondes dans min".
TEST_F(SettingsCommands, ShippedAutomaticFileLoadsTheDemonstrationDriver) {
  const std::string stage = DRAVILO_STAGE_DIR;
  if (access((stage + "/drv_systempc.so").c_str(), R_OK) != 0)
    GTEST_SKIP() << "drv_systempc.so is not built in " << stage;
  ASSERT_EQ(access((stage + "/dravilo-auto.cfg").c_str(), R_OK), 0);
  // The stage folder is the program's own folder for dravilo; for this
  // test program it is made the user's driver folder.
  const std::string home = dir + "/maison";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/Dravilo").c_str(), 0700), 0);
  ASSERT_EQ(symlink(stage.c_str(), (home + "/Dravilo/pilotes").c_str()), 0);
  // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  ASSERT_EQ(chdir(stage.c_str()), 0);
  // Same state and dialogs as the fixture but with the real host, so the checks can still read st.
  App real{st, dialogs, window, dynamic_host(), clock};
  read_auto_settings(real);
  setenv("HOME", old_home.c_str(), 1);
  EXPECT_TRUE(dialogs.calls.empty()) << "nothing is asked";
  EXPECT_EQ(st.slots[SLOT_P].driver_file, "./drv_systempc.so");
  EXPECT_TRUE(st.slots[SLOT_P].loaded);
  EXPECT_EQ(st.slots[SLOT_P].channel, 2);
  EXPECT_EQ(dynamic_host().input_name(st.slots, SLOT_P, 2), "secondes dans min");
  const double v = dynamic_host().read_channel(st.slots, SLOT_P, 2);
  // The channel gives seconds within the minute, hence 0 to 59 whatever the time of the run.
  EXPECT_GE(v, 0.0);
  EXPECT_LE(v, 59.0);
}

// A settings file whose drivers do not load says so once, naming the
// settings file, each driver and the loader's reason; the slots are left
// without a driver and the title and the graph are redrawn to match.
TEST_F(SettingsCommands, DriversThatDoNotLoadAreToldInOneMessage) {
  // Only loading and its error text go to the real host. Both are forwarded because the message
  // quotes the reason for the failed load.
  struct RealHost : test::NoDriverHost {
    void* load(Slots& s, SlotId id, const std::string& path) override {
      return dynamic_host().load(s, id, path);
    }
    std::string last_load_error() const override { return dynamic_host().last_load_error(); }
  } real;
  App a{st, dialogs, window, real, clock};
  const std::string path = dir + "/tp.cfg";
  // Two different failures: faux.so exists but is no library, while absent.so does not exist and
  // gives the ENOENT text looked for below.
  test::write_bytes(dir + "/faux.so", "pas une bibliothèque\n");
  test::write_bytes(path, "nomfichpilotep$=" + dir + "/faux.so\nnumvoiep=0\n"
                             "nomfichpilotea$=" + dir + "/absent.so\nnumvoiea=0\n");
  // A title left from an earlier display, so that its return to "Dravilo" can be seen.
  window.set_title("pilote:V0:1.000");
  const int images = window.images_shown;
  dialogs.answer(path);
  ::testing::internal::CaptureStderr();
  table.run(a, CMD_LOAD_SETTINGS);
  ::testing::internal::GetCapturedStderr();
  const auto boxes = dialogs.of_kind("message");
  // Two drivers fail, yet one box reports both.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Charger réglages");
  for (const std::string& part : {path, dir + "/faux.so", dir + "/absent.so",
                                  std::string(std::strerror(ENOENT))})
    EXPECT_NE(boxes[0].text.find(part), std::string::npos) << part << " in " << boxes[0].text;
  EXPECT_FALSE(st.slots[SLOT_P].loaded);
  EXPECT_FALSE(st.slots[SLOT_A].loaded);
  EXPECT_EQ(window.title, "Dravilo");
  EXPECT_GT(window.images_shown, images);
}

}  // namespace
}  // namespace dravilo
