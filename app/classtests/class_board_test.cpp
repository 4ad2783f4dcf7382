// The teacher's board without its window: what the tiles show of the
// class's messages, a station's run kept beside the lists through the feed,
// and the teacher's settings, against the real broker (Mosquitto started
// by the test on a free port of 127.0.0.1 with the files dravilo-classe
// writes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/class_board_model.h"
#include "app/quantity_names.h"
#include "tests/support/files.h"
#include "class/station_sim.h"
#include "class/tests/broker_fixture.h"

namespace dravilo {
namespace {

using namespace classroom;
using namespace classroom::test;
using Steady = std::chrono::steady_clock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The messages a station sends, decoded as the teacher's link decodes them.
Message roundtrip(const Message& m) { return decode("physique-2", m.topic, m.payload); }

StationState state(const std::string& name, StationStatus s, std::vector<LiveValue> v = {}) {
  StationState out;
  out.name = name;
  out.status = s;
  out.values = std::move(v);
  return out;
}

TEST(ClassBoardTiles, StationsStatesValuesAndCurves) {
  ClassBoard board;
  UiTexts texts;
  // Out of order, as a broker may hand them: poste10 before poste2.
  board.apply(roundtrip(encode_state("physique-2", "poste10",
                                     state("Binôme 10", StationStatus::offline))));
  board.apply(roundtrip(encode_state(
      "physique-2", "poste2",
      state("Binôme 2", StationStatus::measuring,
            {{"P : EA0", "V", 1.25}, {"A : EA1", "", kNaN}}))));
  RunBegin b;
  b.start_ms = 1766350000000;
  b.columns = {{"P : EA0", "V"}};
  board.apply(roundtrip(encode_begin("physique-2", "poste2", "r1", b)));
  RunPoints p;
  p.first = 0;
  p.y.assign(1, {});
  for (int i = 0; i < 1000; ++i) {
    p.t.push_back(0.05 * i);
    p.y[0].push_back(i == 500 ? kNaN : std::sin(0.01 * i));
  }
  board.apply(roundtrip(encode_points("physique-2", "poste2", "r1", p)));
  board.apply(roundtrip(encode_state("physique-2", "poste3", state("Binôme 3", StationStatus::stopped))));
  // A station whose points came but not its state yet: shown by account.
  board.apply(roundtrip(encode_begin("physique-2", "poste1", "r9", b)));

  const std::vector<StationTile> tiles = station_tiles(board, texts, 100);
  ASSERT_EQ(tiles.size(), 4u);
  const struct {
    const char* account;
    const char* name;
    const char* state;
  } want[] = {{"poste1", "poste1", ""},
              {"poste2", "Binôme 2", "mesure en cours"},
              {"poste3", "Binôme 3", "arrêtée"},
              {"poste10", "Binôme 10", "hors ligne"}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].account);
    EXPECT_EQ(tiles[i].account, want[i].account);
    EXPECT_EQ(tiles[i].name, want[i].name);
    EXPECT_EQ(tiles[i].state_text, want[i].state);
  }
  const StationTile& t = tiles[1];
  EXPECT_EQ(t.values, (std::vector<std::string>{"P : EA0 = 1.250 V", "A : EA1 = —"}));
  EXPECT_EQ(t.run, "r1");
  EXPECT_EQ(t.points, 1000u);
  EXPECT_EQ(t.curve_label, "P : EA0 (V)");
  // Thinned to at most the asked number (and the last point), the missing
  // value left out, from the first point to the last.
  ASSERT_FALSE(t.curve.empty());
  EXPECT_LE(t.curve.size(), 101u);
  EXPECT_GE(t.curve.size(), 90u);
  EXPECT_EQ(t.curve.front().t, 0.0);
  EXPECT_EQ(t.curve.back().t, p.t.back());
  for (const Point& q : t.curve) EXPECT_TRUE(std::isfinite(q.y));
  EXPECT_TRUE(tiles[0].curve.empty());
  EXPECT_EQ(tiles[0].points, 0u);

  // The page's data: the same stations in the same order, with the
  // page's texts and the link's state.
  const nlohmann::json page = nlohmann::json::parse(class_page_json(board, texts, "relié"));
  EXPECT_EQ(page["link"], "relié");
  EXPECT_EQ(page["texts"]["ch_vd_classe_mesure$"], "mesure en cours");
  ASSERT_EQ(page["stations"].size(), 4u);
  EXPECT_EQ(page["stations"][1]["name"], "Binôme 2");
  EXPECT_EQ(page["stations"][1]["state"], "mesure");
  EXPECT_EQ(page["stations"][1]["values"][0]["value"], 1.25);
  EXPECT_TRUE(page["stations"][1]["values"][1]["value"].is_null());
  EXPECT_EQ(page["stations"][1]["run"]["points"], 1000);
  EXPECT_LE(page["stations"][1]["run"]["curve"].size(), 2u * 201);
  EXPECT_GE(page["stations"][1]["run"]["curve"].size(), 2u * 150);
  EXPECT_EQ(page["stations"][3]["state"], "hors ligne");
  EXPECT_TRUE(page["stations"][0]["run"]["curve"].empty());
}

TEST(ClassBoardTiles, ThinCurveKeepsFirstAndLast) {
  BoardRun r;
  r.y.assign(1, {});
  const struct {
    size_t n, max, size;
  } cases[] = {{0, 10, 0}, {1, 10, 1}, {10, 10, 10}, {11, 10, 6}, {1000, 400, 334}, {5, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    r.t.clear();
    r.y[0].clear();
    for (size_t i = 0; i < c.n; ++i) {
      r.t.push_back(double(i));
      r.y[0].push_back(double(i) * 2);
    }
    const auto got = thin_curve(r, 0, c.max);
    EXPECT_EQ(got.size(), c.size);
    if (c.n == 0) continue;
    EXPECT_EQ(got.front().first, 0.0);
    EXPECT_EQ(got.back().first, double(c.n - 1));
    EXPECT_TRUE(thin_curve(r, 1, c.max).empty()) << "a column the run does not have";
  }
}

TEST(TeacherSettings, FromTheClassKeys) {
  const struct {
    ClassStationSettings keys;
    const char* host;
    int port;
    const char* cls;
    const char* account;
  } cases[] = {
      {{"192.168.1.20", 18830, "physique-2", "Bureau", "prof2", "/home/prof/mdp"},
       "192.168.1.20", 18830, "physique-2", "prof2"},
      // No broker named: this computer; no account: the teacher's.
      {{"", 1883, "physique-2", "", "", ""}, "127.0.0.1", 1883, "physique-2", "professeur"},
      // Names that cannot be in a topic are left out.
      {{" ", 1883, "a/b", "", "poste 1", ""}, "127.0.0.1", 1883, "", "professeur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys.cls);
    const TeacherSettings s = teacher_settings_of(c.keys);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.cls, c.cls);
    EXPECT_EQ(s.account, c.account);
    EXPECT_EQ(s.password_file, c.keys.password_file);
  }
  EXPECT_EQ(listener_port("# x\nlistener 1884\nlistener 8883\n"), 1884);
  EXPECT_EQ(listener_port("#listener 8883\n"), 0);
}

class ClassBoardBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_mosquitto().empty()) GTEST_SKIP() << "mosquitto is not installed";
    ASSERT_EQ(broker.error(), "");
    ASSERT_TRUE(broker.start());
  }
  // Polls the session until `done` or 20 s.
  template <class F>
  bool poll_until(TeacherSession& session, F done) {
    for (auto until = Steady::now() + 20s; Steady::now() < until; std::this_thread::sleep_for(10ms)) {
      session.poll();
      if (done()) return true;
    }
    return false;
  }
  Broker broker{"physique-2", 3};
};

// The teacher's password read from the room's own mots-de-passe.txt (which
// also gives the class, the account and, beside it, the port), or from a
// file holding it alone; a wrong one is refused by the broker.
TEST_F(ClassBoardBroker, TeacherSettingsFromTheRoomFiles) {
  // The broker's room written again as dravilo-classe writes it.
  ::dravilo::test::TempDir dir;
  const std::string room = dir.file("classe-physique-2");
  ASSERT_EQ(write_room(broker.room(), room), "");
  TeacherSettings s;
  std::string password, error;
  ASSERT_TRUE(read_teacher_password(room + "/mots-de-passe.txt", &s, &password, &error)) << error;
  EXPECT_EQ(s.cls, "physique-2");
  EXPECT_EQ(s.account, broker.room().teacher);
  EXPECT_EQ(s.port, broker.port());
  EXPECT_EQ(password, broker.room().teacher_password);
  const std::string alone = room + "/prof.txt";
  std::ofstream(alone) << "  " << broker.room().teacher_password << "  \nrest\n";
  TeacherSettings s2;
  std::string password2;
  ASSERT_TRUE(read_teacher_password(alone, &s2, &password2, &error));
  EXPECT_EQ(password2, password);
  std::ofstream(room + "/empty.txt") << "\n";
  EXPECT_FALSE(read_teacher_password(room + "/empty.txt", &s2, &password2, &error));
  EXPECT_FALSE(read_teacher_password(room + "/none.txt", &s2, &password2, &error));

  for (const bool right : {true, false}) {
    SCOPED_TRACE(right);
    BrokerConfig c = broker.teacher();
    c.port = s.port;
    if (!right) c.password = "pas-le-bon";
    TeacherSession session(c);
    ASSERT_TRUE(session.start());
    const LinkStatus want = right ? LinkStatus::linked : LinkStatus::refused;
    EXPECT_TRUE(poll_until(session, [&] { return session.status() == want; }));
  }
}

// Stations played through the real broker fill the tiles; a station's run
// brought into the main window's kept runs through the feed carries the
// station's name and every point, bit for bit, in P and A.
TEST_F(ClassBoardBroker, StationsToTilesAndKeptRun) {
  TeacherSession session(broker.teacher());
  ASSERT_TRUE(session.start());
  ASSERT_TRUE(poll_until(session, [&] { return session.status() == LinkStatus::linked; }));

  SimulationOptions o;
  o.broker = broker.config("", broker.room().station_password);
  o.stations = 2;
  o.rate = 20;
  o.seconds = 1.5;
  const SimulationResult sim = simulate_stations(o);
  ASSERT_EQ(sim.unacknowledged, 0u);

  // A run of two columns with units and a missing value, from a third
  // station's own link.
  StationLink link(broker.config("poste3", broker.room().station_password), "Binôme 3");
  ASSERT_TRUE(link.start());
  RunBegin b;
  b.kind = "acquisition";
  b.interval_s = 0.1;
  b.start_ms = 1766350000000;
  b.columns = {{"P : EA0", "V"}, {"A : EA1", "mA"}};
  link.send(encode_begin("physique-2", "poste3", "run-7", b));
  std::vector<double> t, y0, y1;
  for (uint64_t first = 0; first < 600; first += 50) {
    RunPoints p;
    p.first = first;
    p.y.assign(2, {});
    for (uint64_t i = first; i < first + 50; ++i) {
      p.t.push_back(0.1 * double(i));
      p.y[0].push_back(i == 77 ? kNaN : 1.0 / (1.0 + double(i)));
      p.y[1].push_back(-0.0 - double(i) * 1e-7);
    }
    t.insert(t.end(), p.t.begin(), p.t.end());
    y0.insert(y0.end(), p.y[0].begin(), p.y[0].end());
    y1.insert(y1.end(), p.y[1].begin(), p.y[1].end());
    link.send(encode_points("physique-2", "poste3", "run-7", p));
  }
  link.send(encode_end("physique-2", "poste3", "run-7", {"complete", 600}));
  link.send(encode_state("physique-2", "poste3", state("Binôme 3", StationStatus::stopped)), true);
  ASSERT_TRUE(link.wait_sent(20000));
  // The teacher's own program joined as a station: not a tile of its board.
  {
    StationLink own(broker.teacher(), "Bureau");
    ASSERT_TRUE(own.start());
    own.send(encode_state("physique-2", broker.room().teacher, state("Bureau", StationStatus::measuring)),
             true);
    ASSERT_TRUE(own.wait_sent(20000));
    EXPECT_EQ(own.refused_by_broker(), 0u);
  }

  const auto all_in = [&] {
    const BoardRun* r = session.board().run("poste3", "run-7");
    const BoardStation* s = session.board().station("poste3");
    for (const SimulatedRun& sr : sim.runs) {
      const BoardRun* x = session.board().run(sr.account, sr.run);
      if (!x || x->t.size() != sr.t.size()) return false;
    }
    return r && r->complete() && s && s->has_state;
  };
  ASSERT_TRUE(poll_until(session, all_in));
  EXPECT_EQ(session.refused(), 0u);

  UiTexts texts;
  const std::vector<StationTile> tiles = station_tiles(session.board(), texts, 400);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0].name, "Binôme 1");
  EXPECT_EQ(tiles[0].points, sim.runs[0].t.size());
  EXPECT_EQ(tiles[2].name, "Binôme 3");
  EXPECT_EQ(tiles[2].state_text, "arrêtée");
  EXPECT_EQ(tiles[2].curve_label, "P : EA0 (V)");
  EXPECT_NE(station_run_row(*session.board().run("poste3", "run-7"), texts)
                .find("600 points de P : EA0 (V), A : EA1 (mA)"),
            std::string::npos);

  // Kept through the feed, as a click on the tile keeps it.
  ProgramState st;
  struct Watch : FeedSubscriber {
    std::vector<size_t> added;
    void kept_added(size_t i) override { added.push_back(i); }
  } watch;
  st.feed.subscribe(&watch, FeedOrder::other);
  EXPECT_EQ(keep_station_run(st, session.board(), "poste3", "run-7"), analysis::KeptRuns::kept);
  EXPECT_EQ(keep_station_run(st, session.board(), sim.runs[1].account, sim.runs[1].run),
            analysis::KeptRuns::kept);
  EXPECT_EQ(watch.added, (std::vector<size_t>{0, 1}));
  ASSERT_EQ(st.analysis.kept.size(), 2u);
  const analysis::KeptRun& k = st.analysis.kept[0];
  EXPECT_EQ(k.name, "Binôme 3");
  ASSERT_EQ(k.lists[LIST_P].size(), 600u);
  ASSERT_EQ(k.lists[LIST_A].size(), 600u);
  EXPECT_TRUE(k.lists[LIST_S].empty());
  for (size_t i = 0; i < 600; ++i) {
    ASSERT_TRUE(same_bits(k.lists[LIST_P][i].t, t[i]) && same_bits(k.lists[LIST_P][i].y, y0[i])) << i;
    ASSERT_TRUE(same_bits(k.lists[LIST_A][i].t, t[i]) && same_bits(k.lists[LIST_A][i].y, y1[i])) << i;
  }
  EXPECT_TRUE(std::signbit(k.lists[LIST_A][0].y)) << "-0 stays -0";
  // Its quantities and units come with it, for its legend, sheet and lesson.
  const RunSetup kept_as = kept_setup(st, 0);
  EXPECT_EQ(value_name(kept_as.slot[LIST_P], LIST_P), "EA0");
  EXPECT_EQ(kept_as.slot[LIST_P].unit, "V");
  EXPECT_EQ(value_name(kept_as.slot[LIST_A], LIST_A), "EA1");
  EXPECT_EQ(kept_as.slot[LIST_A].unit, "mA");
  const analysis::KeptRun& k2 = st.analysis.kept[1];
  EXPECT_EQ(k2.name, "Binôme 2");
  ASSERT_EQ(k2.lists[LIST_P].size(), sim.runs[1].y.size());
  for (size_t i = 0; i < sim.runs[1].y.size(); ++i)
    ASSERT_TRUE(same_bits(k2.lists[LIST_P][i].y, sim.runs[1].y[i])) << i;
  // The current lists are untouched; the same station's run kept again is
  // told apart by its start; the kept runs fill up, then say so.
  EXPECT_TRUE(st.lists[LIST_P].empty());
  EXPECT_EQ(keep_station_run(st, session.board(), "poste3", "run-7"), analysis::KeptRuns::kept);
  EXPECT_EQ(st.analysis.kept[2].name, "Binôme 3 (" + station_run_row(*session.board().run("poste3", "run-7"), texts)
                                                         .substr(0, 8) + ")");
  while (!st.analysis.kept.is_full()) keep_station_run(st, session.board(), "poste3", "run-7");
  EXPECT_EQ(keep_station_run(st, session.board(), "poste3", "run-7"), analysis::KeptRuns::full);
  EXPECT_EQ(keep_station_run(st, session.board(), "poste3", "no-such-run"), analysis::KeptRuns::empty);
  st.feed.unsubscribe(&watch);
}

}  // namespace
}  // namespace dravilo
