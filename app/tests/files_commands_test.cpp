// The table commands through the command table: save (11, 12, 13), copy
// (30, 31, 32) and read (10), with scripted dialogs and a fake window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/commands.h"
#include "tests/support/app_fixture.h"
#include "tests/support/engines.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

using test::slurp;
using test::write_bytes;

// Channel names as a driver would give them, for slots marked in use by
// hand: "EA<channel>" for every slot that has a driver.
class NamingHost : public test::NoDriverHost {
 public:
  int name_calls = 0;
  std::string input_name(const Slots& s, SlotId id, int32_t ch) override {
    ++name_calls;
    return s[id].loaded ? "EA" + std::to_string(ch) + " (V)" : "";
  }
};

class FilesCommands : public test::AppTest<NamingHost> {
 protected:
  // Slots P and A in use (channels 0 and 1), S not; two rows.
  void two_slots_in_use() {
    st.slots[SLOT_P].loaded = true;
    st.slots[SLOT_P].channel = 0;
    st.quantities[SLOT_P].formula = "0.5*xp";
    st.slots[SLOT_A].loaded = true;
    st.slots[SLOT_A].channel = 1;
    st.slots[SLOT_S].loaded = true;  // loaded, but no channel: not in use
    st.lists[LIST_P] = {{1, 2.5}, {2, -0.25}};
    st.lists[LIST_A] = {{1, 3}};  // one point short
    st.lists[LIST_S] = {{1, 7}, {2, 8}};
  }
  void run(int id) { table.run(app, id); }

  test::TempDir tmp_;
  std::string dir_ = tmp_.path();
};

TEST_F(FilesCommands, SaveWritesTheStyleOfEachItem) {
  struct Row {
    int id;
    const char* bytes;
  } rows[] = {
      {11, "t(s) ;EA0 (V)|0,5*xp;EA1 (V)|xa\r\n1,000;2,500;3,000\r\n2,000;-0,250;\r\n\n"},
      {12, "t(s),EA0 (V)|0.5*xp,EA1 (V)|xa\r\n1.000,2.500,3.000\r\n2.000,-0.250,\r\n\n"},
      {13, "t(s)\tEA0 (V)|0.5*xp\tEA1 (V)|xa\r\n1.000\t2.500\t3.000\r\n2.000\t-0.250\t\r\n\n"},
  };
  two_slots_in_use();
  for (const Row& r : rows) {
    dialogs.calls.clear();
    const std::string path = dir_ + "/table" + std::to_string(r.id);  // no extension added
    dialogs.answer(path);
    run(r.id);
    ASSERT_EQ(dialogs.calls.size(), 1u) << r.id;
    EXPECT_EQ(dialogs.calls[0].kind, "save") << r.id;
    EXPECT_EQ(dialogs.calls[0].title, "Sauve (. ,)") << r.id;
    EXPECT_EQ(dialogs.calls[0].text, ".txt, .csv, .tab |*.txt;*.csv;*.tab") << r.id;
    EXPECT_EQ(slurp(path), r.bytes) << r.id;
  }
}

// A save while slot A's driver is stuck in a read that does not return:
// the table is saved at once, with the name the engine fetched for the
// title, and the stuck driver is not asked.
TEST_F(FilesCommands, ASaveNeverWaitsForAStuckDriver) {
  struct TitleEngine : test::BacklogEngine {
    using BacklogEngine::BacklogEngine;
    SweepTexts texts() override {
      SweepTexts t;
      t.input_name[SLOT_A] = "fetched";
      return t;
    }
  } engine(host, clock);
  two_slots_in_use();
  int p_library = 0, a_library = 0;
  st.slots[SLOT_P].handle = &p_library;
  st.slots[SLOT_A].handle = &a_library;
  engine.stuck_in = {&a_library};
  app.engine = &engine;
  const std::string path = dir_ + "/stuck.tab";
  dialogs.answer(path);
  run(13);
  EXPECT_EQ(slurp(path),
            "t(s)\tEA0 (V)|0.5*xp\tfetched|xa\r\n1.000\t2.500\t3.000\r\n2.000\t-0.250\t\r\n\n");
  EXPECT_EQ(host.name_calls, 1) << "slot P's driver only";
  app.engine = nullptr;
}

TEST_F(FilesCommands, CancelledSaveIsSilent) {
  two_slots_in_use();
  for (int id : {11, 12, 13}) {
    dialogs.calls.clear();
    run(id);  // no answer: the dialog was cancelled
    ASSERT_EQ(dialogs.calls.size(), 1u) << id;
    EXPECT_EQ(dialogs.calls[0].kind, "save") << id;
  }
}

TEST_F(FilesCommands, FailedSaveTellsTheUserAndKeepsTheOldFile) {
  two_slots_in_use();
  const std::string old_path = dir_ + "/old.csv";
  write_bytes(old_path, "old table\r\n");
  struct Row {
    const char* name;
    std::string path;
  } rows[] = {
      {"missing folder", dir_ + "/missing/mesures.csv"},
      {"a folder", dir_},
      {"name too long", dir_ + "/" + std::string(300, 'n')},
  };
  for (const Row& r : rows) {
    dialogs.calls.clear();
    dialogs.answer(r.path);
    run(12);
    ASSERT_EQ(dialogs.calls.size(), 2u) << r.name;
    const test::DialogCall& box = dialogs.calls[1];
    EXPECT_EQ(box.kind, "message") << r.name;
    EXPECT_EQ(box.title, "Sauve (. ,)") << r.name;
    EXPECT_NE(box.text.find(r.path), std::string::npos) << r.name << ": " << box.text;
    // The reason follows the file name on a line of its own.
    const std::string reason = box.text.substr(box.text.rfind('\n') + 1);
    EXPECT_FALSE(reason.empty()) << r.name << ": " << box.text;
    EXPECT_NE(reason, r.path) << r.name;
  }
  EXPECT_EQ(slurp(old_path), "old table\r\n");
}

TEST_F(FilesCommands, CopyPutsTheDataLinesOnTheClipboard) {
  struct Row {
    int id;
    const char* text;
  } rows[] = {
      {30, "1,000;2,500;3,000\r\n2,000;-0,250;\r\n"},
      {31, "1.000,2.500,3.000\r\n2.000,-0.250,\r\n"},
      {32, "1.000\t2.500\t3.000\r\n2.000\t-0.250\t\r\n"},
  };
  two_slots_in_use();
  for (const Row& r : rows) {
    window.clipboard_text = "before";
    run(r.id);
    EXPECT_EQ(window.clipboard_text, r.text) << r.id;
  }
  EXPECT_TRUE(dialogs.calls.empty());
  EXPECT_EQ(host.name_calls, 0) << "the clipboard text has no header";

  st.lists[LIST_P].clear();
  run(31);
  EXPECT_EQ(window.clipboard_text, "");
}

TEST_F(FilesCommands, ReadReplacesTheListsWidensTheScaleAndRedrawsOnce) {
  st.lists[LIST_P] = {{0, 1}, {1, 1}, {2, 1}};
  st.lists[LIST_S] = {{0, 5}};
  const std::string path = dir_ + "/lu.csv";
  write_bytes(path, "Temps;Tension\r\n0;1,5;0,5\r\n20;-12,25\r\n30;2\r\n");
  dialogs.answer(path);
  run(10);
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "open");
  EXPECT_EQ(dialogs.calls[0].title, "lit fichier de mesures");
  EXPECT_EQ(dialogs.calls[0].text, "*.txt;*.csv;*.tab|*.txt;*.csv;*.tab");
  ASSERT_EQ(st.lists[LIST_P].size(), 3u);
  EXPECT_EQ(st.lists[LIST_P][1].t, 20);
  EXPECT_EQ(st.lists[LIST_P][1].y, -12.25);
  ASSERT_EQ(st.lists[LIST_A].size(), 1u);
  EXPECT_EQ(st.lists[LIST_A][0].y, 0.5);
  EXPECT_TRUE(st.lists[LIST_S].empty());
  EXPECT_EQ(st.scale.maxx, 30);
  EXPECT_EQ(st.scale.miny, -12.25);
  EXPECT_EQ(st.scale.minx, -10);
  EXPECT_EQ(st.scale.maxy, 10);
  EXPECT_EQ(window.images_shown, 1);
  EXPECT_EQ(window.last_image_w, 640);
  EXPECT_EQ(window.last_image_h, 480);
}

TEST_F(FilesCommands, ReadOfALongFileRedrawsOnceAtTheWindowSize) {
  std::string text = "t(s)\tEA0|xp\tEA1|xa\tEA2|xs\r\n";
  for (int i = 0; i < 32767; ++i) text += std::to_string(i) + "\t1\t2\t3\r\n";
  const std::string path = dir_ + "/long.tab";
  write_bytes(path, text + "\n");
  window.width = 300;
  window.height = 200;
  dialogs.answer(path);
  run(10);
  EXPECT_EQ(st.lists[LIST_S].size(), 32767u);
  EXPECT_EQ(window.images_shown, 1);
  EXPECT_EQ(window.last_image_w, 300);
  EXPECT_EQ(window.last_image_h, 200);
}

TEST_F(FilesCommands, ReadWithoutDataLinesEmptiesTheListsWithoutRedraw) {
  st.lists[LIST_P] = {{0, 1}};
  st.lists[LIST_A] = {{0, 2}};
  const std::string path = dir_ + "/header.txt";
  write_bytes(path, "t(s),EA0|xp\r\n");
  dialogs.answer(path);
  run(10);
  for (const PointList& l : st.lists) EXPECT_TRUE(l.empty());
  EXPECT_EQ(window.images_shown, 0);
}

TEST_F(FilesCommands, ReadThatCannotOpenChangesNothing) {
  struct Row {
    const char* name;
    std::string answer;
  } rows[] = {
      {"cancelled", ""},
      {"missing file", dir_ + "/missing.txt"},
      {"a folder", dir_},
  };
  for (const Row& r : rows) {
    st.lists[LIST_P] = {{0, 1}};
    if (!r.answer.empty()) dialogs.answer(r.answer);
    dialogs.calls.clear();
    run(10);
    EXPECT_EQ(st.lists[LIST_P].size(), 1u) << r.name;
    EXPECT_EQ(dialogs.calls.size(), 1u) << r.name << ": no message";
    EXPECT_EQ(window.images_shown, 0) << r.name;
  }
}

// Read back a four-column file and save it with no driver loaded: only t
// and P are written, P's header has an empty channel name. This runs on the
// real driver host.
TEST_F(FilesCommands, FourColumnsReadAndSavedWithoutDriver) {
  App real{st, dialogs, window, dynamic_host(), clock};
  const std::string in = dir_ + "/in.tab", out = dir_ + "/out.tab";
  write_bytes(in, "t(s)\ta|xp\tb|xa\tc|xs\r\n1.000\t2.000\t3.000\t4.000\r\n2.000\t5.000\t6.000\t7.000\r\n\n");
  dialogs.answer(in);
  dialogs.answer(out);
  table.run(real, CMD_READ_TABLE);
  table.run(real, CMD_SAVE_TAB);
  EXPECT_EQ(st.lists[LIST_S].size(), 2u);
  EXPECT_EQ(slurp(out), "t(s)\t|xp\r\n1.000\t2.000\r\n2.000\t5.000\r\n\n");
}

}  // namespace
}  // namespace dravilo
