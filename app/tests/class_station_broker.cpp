// Class mode, the station in the program: "Relier à la classe…" and
// "Quitter la classe" through their handlers, with scripted dialogs, a fake
// driver, a journal in a temporary folder and the real Mosquitto, started
// on a free port of 127.0.0.1 with the files that dravilo-classe writes;
// the teacher's link and board read what the station published.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/class_station.h"
#include "app/cmd_journal.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/tests/fake_driver_run.h"
#include "class/outbox_state.h"
#include "class/tests/broker_fixture.h"
#include "store/journal.h"
#include "tests/support/files.h"

namespace dravilo {
namespace {

using classroom::BoardRun;
using classroom::Message;
using classroom::test::Broker;
using classroom::test::Clock;
using namespace std::chrono_literals;

constexpr const char* kClass = "physique-2";

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The teacher: its link, its board, and the order in which messages came.
struct Teacher {
  explicit Teacher(const classroom::BrokerConfig& c) : link(c) { link.start(); }
  classroom::TeacherLink link;
  classroom::ClassBoard board;
  std::vector<Message> seen;
  void drain() {
    for (Message& m : link.take()) {
      board.apply(m);
      seen.push_back(std::move(m));
    }
  }
};

class ClassStation : public test::FakeDriverRun {
 protected:
  test::TempDir dir;
  std::unique_ptr<Journal> journal;
  std::unique_ptr<Broker> broker;
  std::unique_ptr<Teacher> teacher;

  void SetUp() override {
    if (classroom::test::find_mosquitto().empty()) GTEST_SKIP() << "mosquitto not installed";
    ASSERT_FALSE(dir.path().empty());
    // The password file the dialog writes goes to the data folder.
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    driver = &host.add("fake.so");
    driver->inputs = {"EA0 (V)", "EA1 (V)"};
    // Values that use every bit of a double.
    driver->read = [this](int32_t ch) { return std::sqrt(2.0 + double(clock.monotonic_ms())) / 3.0 + ch; };
    use(SLOT_P, 0);
    use(SLOT_A, 1);
    open_journal();
    broker = std::make_unique<Broker>(kClass, 4);
    ASSERT_EQ(broker->error(), "");
    ASSERT_TRUE(broker->start());
  }
  void TearDown() override {
    stop_class_station(st);
    teacher.reset();
    if (journal) journal->close(5000);
  }
  void open_journal() {
    journal = std::make_unique<Journal>(dir.file("journal"));
    st.journal = journal.get();
  }
  void listen() {
    teacher = std::make_unique<Teacher>(broker->teacher());
    ASSERT_TRUE(until([&] { return teacher->link.subscribed(); }));
  }
  void join(const std::string& password) {
    dialogs.answer_form({"127.0.0.1", std::to_string(broker->port()), kClass, "Binôme 3", "poste3",
                         password});
    table.run(app, CMD_JOIN_CLASS);
  }
  // Ticks (the program's, 250 ms apart on the fake clock) until `done`,
  // for at most 10 s of real time.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    for (auto end = Clock::now() + limit; Clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
      clock.advance(250);
      program_tick(app);
      if (teacher) teacher->drain();
      if (done()) return true;
    }
    return done();
  }
  bool title_says(const std::string& state) {
    return window.title.find(std::string("Classe ") + kClass + " : " + state) != std::string::npos;
  }
  // `n` points of a run, one a second.
  void points(int n) {
    for (int i = 0; i < 4 * n; ++i) {
      clock.advance(250);
      program_tick(app);
    }
  }
  // Each run starts in a millisecond of its own, as they do when people
  // start them: its id is its start.
  static void next_millisecond() {
    const int64_t before = unix_time_ms();
    while (unix_time_ms() == before) {
    }
  }
  void start_run() {
    next_millisecond();
    table.run(app, CMD_START_RUN);
  }
  const BoardRun* received(const std::string& run) {
    return teacher->board.run("poste3", run);
  }
  // After a restart of the broker that kept nothing: waits until the
  // teacher has subscribed again (another station's state reaches it).
  void teacher_back() {
    classroom::StationLink probe(broker->config("poste4", broker->room().station_password),
                                 "Binôme 4");
    ASSERT_TRUE(probe.start());
    for (auto end = Clock::now() + 10s;
         Clock::now() < end && !teacher->board.station("poste4");
         std::this_thread::sleep_for(20ms)) {
      probe.send(classroom::encode_state(kClass, "poste4", {"Binôme 4", {}, {}, 0}), true);
      ASSERT_TRUE(probe.wait_sent(5000));
      teacher->drain();
    }
    ASSERT_NE(teacher->board.station("poste4"), nullptr);
  }
  std::string dump(size_t from) {
    std::string out;
    for (size_t i = from; i < teacher->seen.size(); ++i)
      out += teacher->seen[i].topic + "\n";
    return out;
  }
  static std::string id_of(const RunSetup& s) { return "r" + std::to_string(s.start_ms); }
  // The board holds `lists` whole, bit for bit, as columns P and A.
  static void expect_same(const BoardRun& got, const PointList (&lists)[3]) {
    ASSERT_EQ(got.t.size(), lists[LIST_P].size());
    ASSERT_EQ(got.y.size(), 2u);
    for (size_t i = 0; i < got.t.size(); ++i) {
      EXPECT_TRUE(same_bits(got.t[i], lists[LIST_P][i].t)) << i;
      EXPECT_TRUE(same_bits(got.y[0][i], lists[LIST_P][i].y)) << i;
      EXPECT_TRUE(same_bits(got.y[1][i], lists[LIST_A][i].y)) << i;
    }
  }
};

// Joined through the dialog: the settings hold the class, the password is
// in its own private file, the title says "relié", and a run reaches the
// teacher whole, bit for bit, with its columns, its state and its end.
TEST_F(ClassStation, AJoinedStationPublishesItsRunsBitForBit) {
  listen();
  st.quantities[SLOT_P].unit = "V";
  join(broker->room().station_password);
  const test::DialogCall call = dialogs.of_kind("form").at(0);
  EXPECT_EQ(call.text,
            "Adresse du serveur|Port|Nom de la classe|Nom du poste|Compte du poste|Mot de passe de "
            "la classe");
  EXPECT_EQ(call.preset.substr(0, 15), "127.0.0.1|1883|");
  const ClassStationSettings& s = st.class_station_settings;
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, broker->port());
  EXPECT_EQ(s.cls, kClass);
  EXPECT_EQ(s.station, "Binôme 3");
  EXPECT_EQ(s.account, "") << "poste3 is what the station's name gives";
  EXPECT_EQ(s.password_file, dir.path() + "/dravilo/classe-physique-2.mdp");
  struct stat info {};
  ASSERT_EQ(stat(s.password_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_class_password(s.password_file), broker->room().station_password);

  ASSERT_TRUE(until([&] { return title_says("relié"); })) << window.title;
  start_run();
  const std::string run = id_of(st.feed.current().setup);
  points(6);
  table.run(app, CMD_STOP_RUN);
  ASSERT_TRUE(until([&] { return received(run) && received(run)->complete(); }))
      << (received(run) ? received(run)->t.size() : 0);
  const BoardRun& got = *received(run);
  expect_same(got, st.lists);
  EXPECT_EQ(got.begin.kind, "acquisition");
  ASSERT_EQ(got.begin.columns.size(), 2u);
  EXPECT_EQ(got.begin.columns[0].name, "P : EA0 (V)");
  EXPECT_EQ(got.begin.columns[0].unit, "V");
  EXPECT_EQ(got.begin.columns[1].name, "A : EA1 (V)");
  EXPECT_EQ(got.end.reason, "stopped");
  EXPECT_EQ(got.end.count, 6u);
  // The live state, retained, once a second: the station's name and values.
  ASSERT_TRUE(until([&] {
    const classroom::BoardStation* b = teacher->board.station("poste3");
    return b && b->has_state && b->state.values.size() == 2;
  }));
  const classroom::StationState& live = teacher->board.station("poste3")->state;
  EXPECT_EQ(live.name, "Binôme 3");
  EXPECT_EQ(live.values[0].name, "P : EA0 (V)");
  EXPECT_EQ(live.values[0].unit, "V");
  EXPECT_TRUE(std::isfinite(live.values[0].value));

  // The settings file names the class and the password's file, never the
  // password; "Quitter la classe" forgets them and the title loses its note.
  const std::string saved = dir.file("room.cfg");
  dialogs.answer(saved);
  table.run(app, CMD_SAVE_SETTINGS);
  const std::string text = test::slurp(saved);
  EXPECT_NE(text.find("classe_serveur=127.0.0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("classe_nom=physique-2\nclasse_poste=Binôme 3\n"), std::string::npos);
  EXPECT_NE(text.find("classe_mot_de_passe_fichier=" + s.password_file), std::string::npos);
  EXPECT_EQ(text.find(broker->room().station_password), std::string::npos);
  table.run(app, CMD_LEAVE_CLASS);
  EXPECT_FALSE(st.class_station_settings.joined());
  points(2);
  EXPECT_EQ(window.title.find("Classe"), std::string::npos) << window.title;
  // The broker's last will tells the teacher.
  ASSERT_TRUE(until([&] {
    return teacher->board.station("poste3")->state.status == classroom::StationStatus::offline;
  }));

  // The same settings file read again: it would send the runs to the
  // broker it names, so the user is asked first; "Ne pas se relier" keeps
  // the station out, "Se relier" joins it again, password and all.
  dialogs.answer(saved);
  dialogs.answer_confirm(false);
  table.run(app, CMD_LOAD_SETTINGS);
  ASSERT_EQ(dialogs.of_kind("confirm").size(), 1u);
  EXPECT_NE(dialogs.of_kind("confirm")[0].text.find("« physique-2 » sur le serveur 127.0.0.1:"),
            std::string::npos)
      << dialogs.of_kind("confirm")[0].text;
  EXPECT_FALSE(st.class_station_settings.joined());
  dialogs.answer(saved);
  dialogs.answer_confirm(true);
  table.run(app, CMD_LOAD_SETTINGS);
  EXPECT_TRUE(until([&] { return title_says("relié"); })) << window.title;
}

// A wrong password: the broker refuses, the title says so.
TEST_F(ClassStation, AWrongPasswordIsRefused) {
  join("not-the-password");
  EXPECT_TRUE(until([&] { return title_says("refusé : mot de passe"); })) << window.title;
}

// The broker stopped during a run and started again: every point reaches
// the teacher, once, in order.
TEST_F(ClassStation, ABrokerRestartDuringARunLosesNoPoint) {
  listen();
  join(broker->room().station_password);
  ASSERT_TRUE(until([&] { return title_says("relié"); }));
  start_run();
  const std::string run = id_of(st.feed.current().setup);
  points(3);
  broker->stop();
  ASSERT_TRUE(until([&] { return title_says("hors ligne"); })) << window.title;
  points(4);
  ASSERT_TRUE(broker->start());
  ASSERT_TRUE(until([&] { return title_says("relié"); })) << window.title;
  points(3);
  table.run(app, CMD_STOP_RUN);
  ASSERT_TRUE(until([&] { return received(run) && received(run)->complete(); }, 20s))
      << (received(run) ? received(run)->t.size() : 0);
  expect_same(*received(run), st.lists);
  EXPECT_EQ(teacher->board.refused(), 0u);
}

// The broker gone during a run, then the program closed: at the next
// start the run is sent again from the journal, from the first point the
// broker did not acknowledge, before the new session's run; the teacher
// has every point of both once.
TEST_F(ClassStation, AnUnsentRunIsSentFromTheJournalAfterARestartBeforeNewerRuns) {
  listen();
  join(broker->room().station_password);
  ASSERT_TRUE(until([&] { return title_says("relié"); }));
  start_run();
  const RunSetup first_setup = st.feed.current().setup;
  const std::string first = id_of(first_setup);
  points(4);
  ASSERT_TRUE(until([&] { return received(first) && received(first)->t.size() >= 4; }));
  // Killed: it keeps nothing, so all the first run's points that come
  // after the restart are the station's sending again.
  broker->stop(SIGKILL);
  const uint64_t had = received(first)->t.size();
  ASSERT_TRUE(until([&] { return title_says("hors ligne"); }));
  points(5);
  table.run(app, CMD_STOP_RUN);
  PointList first_lists[3];
  for (int l = 0; l < 3; ++l) first_lists[l] = st.lists[l];
  ASSERT_GT(first_lists[LIST_P].size(), 4u);

  // The program ends: the station leaves, the journal closes.
  stop_class_station(st);
  ASSERT_TRUE(journal->close(5000));
  const std::string state_file = dir.file("journal/") + classroom::OutboxState::kFileName;
  const std::vector<classroom::SentRun> unsent =
      classroom::OutboxState::parse(test::slurp(state_file));
  ASSERT_EQ(unsent.size(), 1u) << test::slurp(state_file);
  EXPECT_EQ(unsent[0].run, first);
  EXPECT_GE(unsent[0].acked, had) << "the teacher had them";
  EXPECT_LT(unsent[0].acked, first_lists[LIST_P].size());
  EXPECT_TRUE(unsent[0].ended);
  EXPECT_EQ(unsent[0].count, first_lists[LIST_P].size());
  const uint64_t acked = unsent[0].acked;

  // The next start: the same settings, the journal opened again, the broker
  // back; a new run at once.
  open_journal();
  ASSERT_TRUE(broker->start());
  teacher_back();
  const size_t before = teacher->seen.size();
  clock.advance(250);
  program_tick(app);
  start_run();
  const std::string second = id_of(st.feed.current().setup);
  points(3);
  table.run(app, CMD_STOP_RUN);
  ASSERT_TRUE(until([&] {
    return received(first) && received(first)->complete() && received(second) &&
           received(second)->complete();
  }, 20s)) << (received(first) ? received(first)->t.size() : 0) << " " << dump(before);
  expect_same(*received(first), first_lists);
  expect_same(*received(second), st.lists);
  EXPECT_EQ(teacher->board.refused(), 0u);

  // In this session: the first run's points from where the broker stopped
  // acknowledging, and its end, all before the second run begins.
  size_t first_end = 0, second_begin = 0;
  uint64_t lowest = UINT64_MAX;
  for (size_t i = before; i < teacher->seen.size(); ++i) {
    const Message& m = teacher->seen[i];
    if (m.run == first && m.kind == Message::points) lowest = std::min(lowest, m.points_msg.first);
    if (m.run == first && m.kind == Message::end && !first_end) first_end = i;
    if (m.run == second && m.kind == Message::begin && !second_begin) second_begin = i;
  }
  EXPECT_EQ(lowest, acked);
  ASSERT_GT(first_end, 0u);
  EXPECT_LT(first_end, second_begin);
  // Both runs acknowledged whole: the state file has nothing left to send.
  EXPECT_TRUE(until([&] {
    return classroom::OutboxState::parse(test::slurp(state_file)).empty();
  })) << test::slurp(state_file);
}

// A fast capture: published as it comes, batch by batch, while it runs;
// one made while the broker is away and the program closed before it came
// back is sent again from the journal (where it is recorded at its end).
TEST_F(ClassStation, FastCapturesArePublishedAsTheyComeAndSentAgainFromTheJournal) {
  listen();
  join(broker->room().station_password);
  ASSERT_TRUE(until([&] { return title_says("relié"); }));
  FastDialogValues v;
  v.interval = "10";
  v.count = "100";
  v.level = "0";
  v.pretrigger = "10";
  auto capture = [&] {
    next_millisecond();
    dialogs.answer_fast(v);
    table.run(app, CMD_FAST_ACQUISITION);
    EXPECT_TRUE(st.fast.running);
    return id_of(st.feed.current().setup);
  };
  const std::string live = capture();
  ASSERT_TRUE(until([&] { return received(live) && !received(live)->t.empty(); })) << live << dump(0);
  EXPECT_TRUE(st.fast.running) << "the first points came before its end";
  ASSERT_TRUE(until([&] { return !st.fast.running && received(live)->complete(); }));
  EXPECT_EQ(received(live)->begin.kind, "rapide");
  EXPECT_EQ(received(live)->end.reason, "complete");
  expect_same(*received(live), st.lists);

  broker->stop(SIGKILL);
  ASSERT_TRUE(until([&] { return title_says("hors ligne"); }));
  const std::string away = capture();
  ASSERT_TRUE(until([&] { return !st.fast.running; }));
  PointList away_lists[3];
  for (int l = 0; l < 3; ++l) away_lists[l] = st.lists[l];
  stop_class_station(st);
  ASSERT_TRUE(journal->close(5000));
  open_journal();
  ASSERT_TRUE(broker->start());
  teacher_back();
  ASSERT_TRUE(until([&] { return received(away) && received(away)->complete(); }, 20s))
      << (received(away) ? received(away)->t.size() : 0);
  expect_same(*received(away), away_lists);
  EXPECT_EQ(received(away)->begin.kind, "rapide");
}

// Left while the broker was away, joined again in the same session: the
// run that ended meanwhile comes whole from the journal.
TEST_F(ClassStation, ARunEndedWhileAwayIsSentWhenTheStationJoinsAgain) {
  listen();
  join(broker->room().station_password);
  ASSERT_TRUE(until([&] { return title_says("relié"); }));
  broker->stop(SIGKILL);
  ASSERT_TRUE(until([&] { return title_says("hors ligne"); }));
  start_run();
  const std::string run = id_of(st.feed.current().setup);
  points(5);
  table.run(app, CMD_STOP_RUN);
  table.run(app, CMD_LEAVE_CLASS);
  ASSERT_TRUE(broker->start());
  teacher_back();
  join(broker->room().station_password);
  ASSERT_TRUE(until([&] { return received(run) && received(run)->complete(); }, 20s))
      << (received(run) ? received(run)->t.size() : 0);
  expect_same(*received(run), st.lists);
}

// What the dialog refuses, with the message that says why; the dialog
// then opens again with what was typed, and a cancel leaves everything as
// it was (no settings, no password file).
TEST(ClassStationDialog, BadFieldsAreToldAndTypedAgain) {
  struct Case {
    std::vector<std::string> typed;
    const char* message;
  } cases[] = {
      {{"", "1883", "physique-2", "Binôme 3", "", "x"}, "Donnez l'adresse du serveur de la classe."},
      {{"h", "0", "physique-2", "Binôme 3", "", "x"}, "Le port doit être un nombre entier de 1 à 65535."},
      {{"h", "65536", "physique-2", "Binôme 3", "", "x"}, "Le port doit être un nombre entier de 1 à 65535."},
      {{"h", "18x", "physique-2", "Binôme 3", "", "x"}, "Le port doit être un nombre entier de 1 à 65535."},
      {{"h", "", "physique-2", "Binôme 3", "", "x"}, "Le port doit être un nombre entier de 1 à 65535."},
      {{"h", "1883", "physique 2", "Binôme 3", "", "x"}, "ch_classe_nom_invalide$"},
      {{"h", "1883", "", "Binôme 3", "", "x"}, "ch_classe_nom_invalide$"},
      {{"h", "1883", "physique-2", "Binôme 3", "poste/3", "x"}, "ch_classe_nom_invalide$"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    test::AppParts<test::FakeHost> f;
    f.dialogs.answer_form(c.typed);  // then cancelled
    f.table.run(f.app, CMD_JOIN_CLASS);
    const std::vector<test::DialogCall> forms = f.dialogs.of_kind("form");
    const std::vector<test::DialogCall> messages = f.dialogs.of_kind("message");
    ASSERT_EQ(forms.size(), 2u) << c.typed[1];
    ASSERT_EQ(messages.size(), 1u) << c.typed[1];
    const std::string want = c.message[0] == 'c' ? f.st.texts.get(c.message) : c.message;
    EXPECT_EQ(messages[0].text, want) << c.typed[2] << " " << c.typed[4];
    std::string again;
    for (size_t i = 0; i < c.typed.size(); ++i) again += (i ? "|" : "") + c.typed[i];
    EXPECT_EQ(forms[1].preset, again);
    EXPECT_FALSE(f.st.class_station_settings.joined());
    EXPECT_EQ(f.st.class_station_settings.host, "");
    EXPECT_FALSE(std::ifstream(dir.path() + "/dravilo/classe-physique-2.mdp").good());
  }
}

TEST(ClassStationDialog, TheAccountComesFromTheLastNumberOfTheNames) {
  const struct {
    const char *account, *station, *machine, *want;
  } cases[] = {
      {"", "Binôme 3", "pc", "poste3"},     {"", "labo-07", "pc", "poste7"},
      {"", "", "salle12-pc4", "poste4"},    {"", "Binôme", "salle-14", "poste14"},
      {"prof-2", "Binôme 3", "pc", "prof-2"}, {"", "Binôme", "pc", ""},
      {"", "0", "", "poste0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(class_account(c.account, c.station, c.machine), c.want) << c.station << c.machine;
}

}  // namespace
}  // namespace dravilo
