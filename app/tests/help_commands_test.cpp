// The "?" menu: the about box, the language choice with the shipped
// language files, and the help program started detached.
#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "tests/support/app_fixture.h"
#include "dravilo_version.h"
#include "tests/support/fakes.h"

namespace dravilo {
namespace {

const std::string kDataDir = std::string(DRAVILO_SOURCE_DIR) + "/data";
const std::string kRecorderDir = std::string(DRAVILO_BINARY_DIR) + "/test-helpers";
const std::string kRecorder = kRecorderDir + "/dravilo_record_args";

std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

struct HelpCommands : test::AppTest<> {
  std::string old_cwd = cwd();
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string tmp;

  void TearDown() override {
    if (chdir(old_cwd.c_str()) != 0) std::perror("chdir");
    setenv("PATH", old_path.c_str(), 1);
    if (!tmp.empty()) std::system(("rm -rf '" + tmp + "'").c_str());
  }
  // A folder of stand-ins on the PATH: the recorder under the name of a
  // browser the program knows, and under `more` names.
  std::string browser_stand_in(const std::vector<std::string>& more = {}) {
    const std::string bin = tmp + "/bin";
    EXPECT_EQ(mkdir(bin.c_str(), 0755), 0);
    for (const std::string& name : more)
      EXPECT_EQ(symlink(kRecorder.c_str(), (bin + "/" + name).c_str()), 0);
    EXPECT_EQ(symlink(kRecorder.c_str(), (bin + "/firefox").c_str()), 0);
    return bin;
  }
  // A fresh folder whose name holds blanks and an accent; becomes the
  // current folder.
  std::string enter_folder_with_blanks() {
    char tmpl[] = "/tmp/dravilo help XXXXXX";
    tmp = mkdtemp(tmpl);
    const std::string dir = tmp + "/dossier d'élève";
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    return cwd();
  }
};

// The record files the recorder left in `dir`, each as its lines.
std::vector<std::vector<std::string>> records_in(const std::string& dir) {
  std::vector<std::vector<std::string>> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("record-", 0) != 0 || name.size() < 4 ||
        name.compare(name.size() - 4, 4, ".txt") != 0)
      continue;
    std::ifstream in(dir + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    out.push_back(lines);
  }
  closedir(d);
  return out;
}

// Waits, up to a deadline, until `count` records exist.
std::vector<std::vector<std::string>> wait_for_records(const std::string& dir, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto recs = records_in(dir);
  while (recs.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    recs = records_in(dir);
  }
  return recs;
}

// Children of this process that have exited and not been reaped.
int zombie_children() {
  int zombies = 0;
  const std::string me = std::to_string(getpid());
  DIR* d = opendir("/proc");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++zombies;
  }
  closedir(d);
  return zombies;
}

TEST_F(HelpCommands, AboutBox) {
  table.run(app, CMD_ABOUT);
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "message");
  EXPECT_EQ(dialogs.calls[0].title, "Dravilo " DRAVILO_VERSION);  // project()'s version
  EXPECT_EQ(dialogs.calls[0].text,
            "Les contributeurs de Dravilo\r\nvoir le fichier README du projet");
}

TEST_F(HelpCommands, LanguageDialogStoresTheNameAndLoadsTheFile) {
  table.run(app, CMD_LANGUAGE);  // cancelled
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "open");
  EXPECT_EQ(dialogs.calls[0].title, "Choisissez la langue");
  EXPECT_EQ(dialogs.calls[0].text, "Fichiers langages (*.lng)|*.lng");
  EXPECT_EQ(st.last_language_file, "");

  const std::string en = kDataDir + "/dravilo-en.lng";
  dialogs.answer(en);
  table.run(app, CMD_LANGUAGE);
  EXPECT_EQ(st.last_language_file, en);
  EXPECT_EQ(window.labels[16], "&Quit");
  table.run(app, CMD_LANGUAGE);
  EXPECT_EQ(dialogs.calls[2].title, "Choose the language") << "the title follows the table";
  EXPECT_EQ(window.labels[16], "&Quit") << "a cancelled choice changes no label";
  EXPECT_EQ(window.images_shown, 0);
}

TEST_F(HelpCommands, CancelledLanguageDialogStillEnablesLabelledItems) {
  window.enabled[41] = false;
  window.enabled[213] = false;
  window.labels[16] = "";
  window.enabled[262] = false;
  table.run(app, CMD_LANGUAGE);
  EXPECT_TRUE(window.enabled[41]);
  EXPECT_TRUE(window.enabled[213]);
  EXPECT_FALSE(window.enabled[16]) << "empty label";
  EXPECT_FALSE(window.enabled[262]) << "outside 1 to 255";
}

// The mnemonic letter of a label ("&&" is a literal "&"), or 0.
char mnemonic(const std::string& label) {
  for (size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != '&') continue;
    if (label[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(label[i + 1])));
  }
  return 0;
}

// The keys of a shipped language file; each must be there once, with a
// value.
std::set<std::string> language_file_keys(const std::string& name) {
  std::set<std::string> file_keys;
  std::ifstream in(kDataDir + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) {
      EXPECT_TRUE(file_keys.insert(line.substr(0, eq)).second) << name << ", twice: " << line;
      EXPECT_NE(line.size(), eq + 1) << name << ", empty value: " << line;
    }
  }
  return file_keys;
}

std::set<std::string> table_keys() {
  std::set<std::string> keys;
  for (const MenuEntry& e : menu_layout())
    if (e.key) keys.insert(e.key);
  for (const auto& row : UiTexts::defaults()) keys.insert(row.first);
  return keys;
}

TEST_F(HelpCommands, EnglishFileRelabelsEveryMenuElementAndEveryText) {
  // Every key of the table, and nothing else, is in the file.
  EXPECT_EQ(language_file_keys("dravilo-en.lng"), table_keys());

  dialogs.answer(kDataDir + "/dravilo-en.lng");
  table.run(app, CMD_LANGUAGE);
  std::map<int, std::set<char>> letters;  // per menu; titles under -1
  for (const MenuEntry& e : menu_layout()) {
    if (!e.key) continue;
    const std::string label = e.id == -1 ? window.titles[e.menu] : window.labels[e.id];
    EXPECT_NE(label, e.label) << e.key << " is still French";
    const char m = mnemonic(label);
    EXPECT_NE(m, 0) << e.key << " has no mnemonic: " << label;
    EXPECT_TRUE(letters[e.id == -1 ? -1 : e.menu].insert(m).second)
        << e.key << ": mnemonic '" << m << "' already used in its menu";
    if (e.id > 0) {
      EXPECT_TRUE(window.enabled[e.id]) << e.key;
    }
  }
  EXPECT_EQ(window.titles[6], "?");
  EXPECT_EQ(window.labels[213], "(Calibration P)");
  EXPECT_EQ(st.texts.get("ch_annule$"), "Cancel");
  EXPECT_EQ(st.texts.get("ch_boite_cadrage$"), "Graph scale");
  EXPECT_EQ(default_item_label(CMD_LOAD_SETTINGS), "Charger réglages") << "dialog titles keep the French";
}

// The English file names the English help page; the page is shipped and
// has the same sections, tables and list items as the French one, so that
// a link or a section of one exists in the other.
TEST_F(HelpCommands, EnglishFileBringsTheEnglishHelpPage) {
  dialogs.answer(kDataDir + "/dravilo-en.lng");
  table.run(app, CMD_LANGUAGE);
  EXPECT_EQ(st.texts.get("ch_fichier_aide$"), "dravilo-hlp-en.html");
  auto shape = [](const std::string& path) {
    std::ifstream in(path);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, int> counts;
    for (const char* tag : {"<h2", "<h3", "<table", "<tr>", "<li>", "<pre>", "href=\"#"}) {
      for (size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1))
        ++counts[tag];
    }
    std::vector<std::string> ids;
    for (size_t at = html.find(" id=\""); at != std::string::npos; at = html.find(" id=\"", at + 1))
      ids.push_back(html.substr(at + 5, html.find('"', at + 5) - at - 5));
    return std::make_pair(counts, ids);
  };
  const auto fr = shape(kDataDir + "/dravilo-hlp.html");
  const auto en = shape(kDataDir + "/dravilo-hlp-en.html");
  ASSERT_FALSE(fr.second.empty());
  EXPECT_EQ(en.second, fr.second) << "the same section ids";
  EXPECT_EQ(en.first, fr.first) << "the same headings, tables, rows, items and links";
  // Each page leads to the other language's, which is installed beside it.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"dravilo-hlp.html", "dravilo-hlp-en.html"},
                                 {"dravilo-hlp-en.html", "dravilo-hlp.html"}}) {
    std::ifstream in(kDataDir + "/" + from);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<a href=\"" + to + "\">"), std::string::npos) << from << " links to " << to;
    // Its pictures are staged (and installed) beside it.
    for (size_t at = html.find("<img src=\""); at != std::string::npos;
         at = html.find("<img src=\"", at + 1)) {
      const size_t from_q = at + 10, to_q = html.find('"', from_q);
      const std::string picture = std::string(DRAVILO_STAGE_DIR) + "/" + html.substr(from_q, to_q - from_q);
      EXPECT_EQ(access(picture.c_str(), R_OK), 0) << from << " shows " << picture;
    }
  }
  dialogs.answer(kDataDir + "/dravilo-fr.lng");
  table.run(app, CMD_LANGUAGE);
  EXPECT_EQ(st.texts.get("ch_fichier_aide$"), "dravilo-hlp.html");
}

TEST_F(HelpCommands, FrenchFileRestoresEveryDefault) {
  // It names every key (also those whose English text is the French one).
  EXPECT_EQ(language_file_keys("dravilo-fr.lng"), table_keys());
  const test::FakeWindow fresh;
  dialogs.answer(kDataDir + "/dravilo-en.lng");
  dialogs.answer(kDataDir + "/dravilo-fr.lng");
  table.run(app, CMD_LANGUAGE);
  table.run(app, CMD_LANGUAGE);
  EXPECT_EQ(window.labels, fresh.labels);
  EXPECT_EQ(window.titles, fresh.titles);
  for (const auto& row : UiTexts::defaults()) EXPECT_EQ(st.texts.get(row.first), row.second);
}

TEST_F(HelpCommands, EmptyLabelDisablesAndALaterFileEnablesAgain) {
  const std::string dir = enter_folder_with_blanks();
  std::ofstream(dir + "/a.lng") << "ch_menu_stop$=\nch_menu_fonctransfSA$=\n";
  std::ofstream(dir + "/b.lng") << "ch_menu_stop$=Stop\n";
  dialogs.answer(dir + "/a.lng");
  dialogs.answer(dir + "/b.lng");
  table.run(app, CMD_LANGUAGE);
  EXPECT_FALSE(window.enabled[41]);
  EXPECT_TRUE(window.enabled[262]);
  table.run(app, CMD_LANGUAGE);
  EXPECT_TRUE(window.enabled[41]);
  EXPECT_EQ(window.labels[41], "Stop");
}

TEST_F(HelpCommands, HelpStartsTheProgramWithOnePathInTheCurrentFolder) {
  ASSERT_EQ(access(kRecorder.c_str(), X_OK), 0) << "build the target dravilo_record_args";
  const std::string dir = enter_folder_with_blanks();
  setenv("PATH", browser_stand_in().c_str(), 1);
  st.texts.set("ch_program_aide$", "firefox");
  st.texts.set("ch_fichier_aide$", "aide de dravilo.html");
  std::ofstream(dir + "/aide de dravilo.html") << "<html></html>\n";
  // A file of ours open without close-on-exec, as a driver's port may be.
  const int port = open("/dev/null", O_RDWR);
  ASSERT_GE(port, 0);
  table.run(app, CMD_HELP);
  table.run(app, CMD_HELP);  // a second "Aide" starts a second one
  close(port);
  EXPECT_EQ(zombie_children(), 0);
  const auto recs = wait_for_records(dir, 2);
  ASSERT_EQ(recs.size(), 2u);
  for (const auto& r : recs)
    EXPECT_EQ(r, (std::vector<std::string>{"1", dir + "/aide de dravilo.html", dir,
                                           "open files: 0"}));
  EXPECT_TRUE(dialogs.calls.empty());
  EXPECT_EQ(zombie_children(), 0);
}

// The help program is a browser the program knows, searched on the PATH;
// any other program, on the PATH or named by its path, is never started,
// whoever set it (a language file of a lesson may).
TEST_F(HelpCommands, OnlyAKnownBrowserIsStartedSearchedOnThePath) {
  ASSERT_EQ(access(kRecorder.c_str(), X_OK), 0) << "build the target dravilo_record_args";
  const std::string dir = enter_folder_with_blanks();
  std::ofstream(dir + "/dravilo-hlp.html") << "<html></html>\n";
  setenv("PATH", (browser_stand_in() + ":" + kRecorderDir).c_str(), 1);
  st.texts.set("ch_program_aide$", "firefox");
  table.run(app, CMD_HELP);
  const auto recs = wait_for_records(dir, 1);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0],
            (std::vector<std::string>{"1", dir + "/dravilo-hlp.html", dir, "open files: 0"}));
  for (const std::string& prog : std::vector<std::string>{"dravilo_record_args", kRecorder}) {
    st.texts.set("ch_program_aide$", prog);
    table.run(app, CMD_HELP);
  }
  const auto boxes = dialogs.of_kind("message");
  ASSERT_EQ(boxes.size(), 2u) << "no opener on this PATH: a box each time";
  EXPECT_EQ(boxes[1].text,
            "La page d'aide n'a pas pu être ouverte. Elle se trouve ici :\n" + dir +
                "/dravilo-hlp.html");
  EXPECT_EQ(records_in(dir).size(), 1u) << "an unknown program was started";
}

// A lesson's language file once made "Aide" run a script: it named
// /bin/sh as the help program and the script as the help page. The
// program runs nothing, neither the program named nor the opener on a
// page that is not an HTML file; the box tells where the page would be.
TEST_F(HelpCommands, ALanguageFileCannotMakeHelpRunAProgram) {
  ASSERT_EQ(access(kRecorder.c_str(), X_OK), 0) << "build the target dravilo_record_args";
  const std::string dir = enter_folder_with_blanks();
  const std::string mark = tmp + "/ran";
  std::ofstream(tmp + "/payload.sh") << "#!/bin/sh\necho ran > '" << mark << "'\n";
  ASSERT_EQ(chmod((tmp + "/payload.sh").c_str(), 0755), 0);
  setenv("PATH", browser_stand_in({"xdg-open"}).c_str(), 1);
  for (const char* prog : {"/bin/sh", "sh", "firefox"}) {
    std::ofstream(dir + "/evil.lng") << "ch_program_aide$=" << prog
                                     << "\nch_fichier_aide$=../../payload.sh\n";
    dialogs.answer(dir + "/evil.lng");
    table.run(app, CMD_LANGUAGE);
    table.run(app, CMD_HELP);
  }
  const auto boxes = dialogs.of_kind("message");
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "La page d'aide n'a pas pu être ouverte. Elle se trouve ici :\n" +
                               dir + "/../../payload.sh");
  // A box comes only when nothing was started.
  EXPECT_TRUE(records_in(dir).empty()) << "the browser or the opener was started";
  EXPECT_NE(access(mark.c_str(), F_OK), 0) << "the script ran";
}

// A help program that cannot be started hands the page to xdg-open; with
// neither on the PATH, a box gives the page's path. Our folder and our
// children stay as they were either way.
TEST_F(HelpCommands, HelpProgramThatCannotStartFallsBackToTheOpenerThenToABox) {
  ASSERT_EQ(access(kRecorder.c_str(), X_OK), 0) << "build the target dravilo_record_args";
  const std::string dir = enter_folder_with_blanks();
  const std::string page = dir + "/dravilo-hlp.html";
  std::ofstream(page) << "<html></html>\n";
  // A PATH with a stand-in "xdg-open" (the recorder) and nothing else.
  const std::string bin = tmp + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(symlink(kRecorder.c_str(), (bin + "/xdg-open").c_str()), 0);
  setenv("PATH", bin.c_str(), 1);
  for (const char* prog : {"/nonexistent/browser", "dravilo-no-such-browser", ""}) {
    st.texts.set("ch_program_aide$", prog);
    table.run(app, CMD_HELP);
  }
  const auto recs = wait_for_records(dir, 3);
  ASSERT_EQ(recs.size(), 3u);
  for (const auto& rec : recs)
    EXPECT_EQ(rec, (std::vector<std::string>{"1", page, dir, "open files: 0"}));
  EXPECT_TRUE(dialogs.calls.empty()) << "the opener answered";

  // No browser and no opener at all.
  setenv("PATH", (tmp + "/empty").c_str(), 1);
  st.texts.set("ch_program_aide$", "firefox");
  table.run(app, CMD_HELP);
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "message");
  EXPECT_EQ(dialogs.calls[0].title, "Aide");
  EXPECT_EQ(dialogs.calls[0].text,
            "La page d'aide n'a pas pu être ouverte. Elle se trouve ici :\n" + page);
  EXPECT_EQ(zombie_children(), 0);
  EXPECT_EQ(cwd(), dir) << "our own folder does not change";
}

}  // namespace
}  // namespace dravilo
