#include "settings/settings_file.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/memory_menu.h"

namespace dravilo {
namespace {

using test::TempDir;
using namespace std::string_literals;

// The fields of the program state that a settings file touches, with the
// start values of the program.
struct State {
  std::string driver[4];
  int32_t channel[4] = {-1, -1, -1, -1};
  std::string formula[4] = {"xp", "xa", "xs", "0"};
  UserScale scale;
  int16_t interval = 1;
  int16_t max_points = 100;
  bool readable = false;
  std::string unit[4];
  bool with_units = true;  // hands the unit fields
  std::vector<std::string> events;  // loads, in the order they happened

  SettingsFields fields() {
    SettingsFields f;
    for (int s = 0; s < 4; ++s)
      f.slot[s] = {&driver[s], &channel[s], &formula[s], with_units ? &unit[s] : nullptr};
    f.scale = &scale;
    f.interval = &interval;
    f.max_points = &max_points;
    f.readable = &readable;
    return f;
  }
  // Loaders that record each call together with what the slot's driver
  // file holds at that moment.
  SettingsHooks hooks() {
    SettingsHooks h;
    h.load_driver = [this](int slot, const std::string& path) {
      events.push_back("driver " + std::to_string(slot) + " " + path + " (stored: " +
                       driver[slot] + ")");
    };
    h.load_language = [this](const std::string& path) { events.push_back("language " + path); };
    return h;
  }
  void apply(const std::string& bytes) { apply_settings_text(bytes, fields(), hooks()); }
  std::string saved() { return settings_text(fields()); }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The lines of the saved text that differ from a save of the start values.
std::vector<std::string> changed_lines(State& st) {
  State fresh;
  std::vector<std::string> before = lines_of(fresh.saved()), after = lines_of(st.saved());
  std::vector<std::string> out;
  for (size_t i = 0; i < after.size(); ++i)
    if (i >= before.size() || after[i] != before[i]) out.push_back(after[i]);
  return out;
}

bool comma_locale() { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

TEST(SettingsFile, DefaultSaveIsTheMarkerThenTheEighteenLinesInOrder) {
  State st;
  const std::string text = st.saved();
  const std::vector<std::string> expected = {
      "#QL_UTF8",
      "nomfichpilotep$=", "nomfichpilotea$=", "nomfichpilotes$=", "nomfichpilotesa$=",
      "numvoiep=-1", "numvoiea=-1", "numvoies=-1", "numvoiesa=-1",
      "fonc_transfo_p$=xp", "fonc_transfo_a$=xa", "fonc_transfo_s$=xs", "fonc_transfo_sa$=0",
      "minx=-10.00000", "maxx=10.00000", "miny=-10.00000", "maxy=10.00000",
      "nbmaxpoints=100", "intervalle=1.000"};
  const std::vector<std::string> got = lines_of(text);
  ASSERT_EQ(got.size(), expected.size()) << text;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos) << "line feeds only";
}

// "Affichage lisible" is one line after the eighteen, present only when on;
// reading it back sets the field, and a "0" clears it.
TEST(SettingsFile, ReadableDisplayIsALineAfterTheEighteenOnlyWhenOn) {
  State st;
  st.readable = true;
  const std::vector<std::string> got = lines_of(st.saved());
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got[18], "intervalle=1.000");
  EXPECT_EQ(got[19], "affichage_lisible=1");

  State back;
  back.apply(st.saved());
  EXPECT_TRUE(back.readable);
  back.apply("affichage_lisible=0\n");
  EXPECT_FALSE(back.readable);
  EXPECT_EQ(lines_of(back.saved()).size(), 19u);

  // Callers that do not hand the field neither read nor write it.
  SettingsFields f = st.fields();
  f.readable = nullptr;
  EXPECT_EQ(lines_of(settings_text(f)).size(), 19u);
  apply_settings_text("affichage_lisible=0\n", f, st.hooks());
  EXPECT_TRUE(st.readable);
}

// The units of P, A, S (and SA) are lines after every other key, each only
// when not empty, in slot order; read back as written (UTF-8 after the
// marker). A caller that hands no unit field neither reads nor writes them.
TEST(SettingsFile, UnitsAreLinesAtTheEndOnlyWhenSet) {
  State st;
  const std::string plain = st.saved();
  st.readable = true;
  st.unit[LIST_S] = "°C";
  st.unit[LIST_P] = "V";
  const std::string with = st.saved();
  EXPECT_EQ(with, plain + "affichage_lisible=1\nunite_p$=V\nunite_s$=°C\n");

  State back;
  back.apply(with);
  EXPECT_EQ(back.unit[LIST_P], "V");
  EXPECT_EQ(back.unit[LIST_A], "");
  EXPECT_EQ(back.unit[LIST_S], "°C");
  EXPECT_EQ(back.saved(), with);
  back.apply("unite_p$=\nunite_s$=\n");
  EXPECT_EQ(back.saved(), plain + "affichage_lisible=1\n");

  State without;
  without.with_units = false;
  without.apply(with);
  EXPECT_EQ(without.unit[LIST_P], "");
  without.unit[LIST_P] = "V";
  EXPECT_EQ(without.saved(), plain + "affichage_lisible=1\n");
}

// The live view's port: a line after every other, only when it is not the
// default; a value that is not a port leaves the field as it was.
TEST(SettingsFile, LiveViewPortIsALineOnlyWhenNotTheDefault) {
  State st;
  int32_t port = kDefaultLiveViewPort;
  SettingsFields f = st.fields();
  f.live_view_port = &port;
  EXPECT_EQ(settings_text(f), st.saved()) << "the default adds nothing";
  const struct {
    const char* line;
    int32_t port;
  } cases[] = {
      {"vue_en_direct_port=9000\n", 9000}, {"vue_en_direct_port= 80 \n", 80},
      {"vue_en_direct_port=0\n", 80},      {"vue_en_direct_port=65536\n", 80},
      {"vue_en_direct_port=80a\n", 80},    {"vue_en_direct_port=\n", 80},
      {"vue_en_direct_port=65535\n", 65535},
  };
  for (const auto& c : cases) {
    apply_settings_text(c.line, f, st.hooks());
    EXPECT_EQ(port, c.port) << c.line;
  }
  st.readable = true;
  const std::vector<std::string> got = lines_of(settings_text(f));
  ASSERT_EQ(got.size(), 21u);
  EXPECT_EQ(got[19], "affichage_lisible=1");
  EXPECT_EQ(got[20], "vue_en_direct_port=65535");
  // Callers that do not hand the field neither read nor write it.
  f.live_view_port = nullptr;
  apply_settings_text("vue_en_direct_port=1234\n", f, st.hooks());
  EXPECT_EQ(port, 65535);
  EXPECT_EQ(lines_of(settings_text(f)).size(), 20u);
}

// Class mode, the station's keys: each a line after every other only when
// set (the port when not 1883), read back as written, UTF-8 names
// included; a port that is not one is ignored.
TEST(SettingsFile, ClassStationKeysAreLinesOnlyWhenSet) {
  State st;
  ClassStationSettings c;
  SettingsFields f = st.fields();
  f.class_station = &c;
  EXPECT_EQ(settings_text(f), st.saved()) << "nothing set adds nothing";
  c.host = "salle-b12.lycee.example";
  c.cls = "physique-2";
  c.station = "Binôme 3";
  EXPECT_EQ(settings_text(f), st.saved() +
                                  "classe_serveur=salle-b12.lycee.example\n"
                                  "classe_nom=physique-2\nclasse_poste=Binôme 3\n");
  c.port = 8883;
  c.account = "poste3";
  c.password_file = "/home/eleve/.local/share/dravilo/classe-physique-2.mdp";
  ClassStationSettings back;
  SettingsFields g = st.fields();
  g.class_station = &back;
  apply_settings_text(settings_text(f), g, st.hooks());
  EXPECT_EQ(back.host, c.host);
  EXPECT_EQ(back.port, 8883);
  EXPECT_EQ(back.cls, c.cls);
  EXPECT_EQ(back.station, "Binôme 3");
  EXPECT_EQ(back.account, "poste3");
  EXPECT_EQ(back.password_file, c.password_file);
  EXPECT_TRUE(back.joined());
  for (const char* bad : {"classe_port=0\n", "classe_port=65536\n", "classe_port=1883x\n"}) {
    apply_settings_text(bad, g, st.hooks());
    EXPECT_EQ(back.port, 8883) << bad;
  }
  // Callers that do not hand the fields neither read nor write them.
  f.class_station = nullptr;
  EXPECT_EQ(settings_text(f), st.saved());
  apply_settings_text("classe_nom=chimie\n", f, st.hooks());
  EXPECT_EQ(c.cls, "physique-2");
}

// One line read into start values, and the saved lines it changes.
struct LineCase {
  const char* input;
  std::vector<std::string> changed;
};

TEST(SettingsFile, EachLineChangesOnlyItsField) {
  const std::vector<LineCase> cases = {
      {"minx=-2.5", {"minx=-2.50000"}},
      {"maxy=1e3", {"maxy=1000.00000"}},
      {"miny=abc", {"miny=0.00000"}},
      {"intervalle=2.500", {"intervalle=2.000"}},
      {"intervalle=-1.5", {"intervalle=-1.000"}},
      {"numvoiep=3abc", {"numvoiep=3"}},
      {"numvoiep=", {"numvoiep=0"}},
      {"numvoiea= \t-7", {"numvoiea=-7"}},
      {"numvoies=$1F", {"numvoies=31"}},
      {"numvoiesa=-70000", {"numvoiesa=-70000"}},
      {"nbmaxpoints=70000", {"nbmaxpoints=4464"}},
      {"nbmaxpoints=40000", {"nbmaxpoints=-25536"}},
      {"fonc_transfo_p$=xp==1", {"fonc_transfo_p$=xp==1"}},
      {"fonc_transfo_sa$=", {"fonc_transfo_sa$="}},
      {"fonc_transfo_s$= xs ", {"fonc_transfo_s$= xs "}},
      {"minx = 5", {}},
      {"NUMVOIEP=3", {}},
      {" numvoiep=3", {}},
      {"numvoiep", {}},
      {"unknown=1", {}},
      {"", {}},
      {"ch_menu_calibrationp$=Étalonner", {}},
      {"ch_messagecalibration$=rien", {}},
  };
  for (const LineCase& c : cases) {
    State st;
    st.apply(std::string(c.input) + "\n");
    EXPECT_EQ(changed_lines(st), c.changed) << "input: " << c.input;
    EXPECT_TRUE(st.events.empty()) << "input: " << c.input;
  }
}

TEST(SettingsFile, ScaleIsReadUnderTheUserLocale) {
  State st;
  st.apply("minx=1,5\nmaxx=2.25\n");
  EXPECT_EQ(st.scale.minx, comma_locale() ? 1.5 : 1.0);
  EXPECT_EQ(st.scale.maxx, 2.25) << "'.' works in every locale";
}

TEST(SettingsFile, LineEndsLfCrCrLfAndZeroByte) {
  State st;
  st.apply("numvoiep=1\rnumvoiea=2\r\nnumvoies=3\0numvoiesa=4\n\nminx=5"s);
  EXPECT_EQ(st.channel[0], 1);
  EXPECT_EQ(st.channel[1], 2);
  EXPECT_EQ(st.channel[2], 3);
  EXPECT_EQ(st.channel[3], 4);
  EXPECT_EQ(st.scale.minx, 5.0) << "a last line without a line end still counts";
}

TEST(SettingsFile, LastLineOfAKeyWins) {
  State st;
  st.apply("numvoiep=1\nfonc_transfo_p$=a\nnumvoiep=2\nfonc_transfo_p$=b\n");
  EXPECT_EQ(st.channel[0], 2);
  EXPECT_EQ(st.formula[0], "b");
}

struct MarkerCase {
  const char* name;
  std::string bytes;
  std::string formula_p;  // what slot P's formula becomes
};

TEST(SettingsFile, EncodingMarkersSwitchTheFollowingLines) {
  using test::utf16le;
  const std::vector<MarkerCase> cases = {
      {"unmarked Latin-1 byte", "fonc_transfo_p$=\xE9\n", "é"},
      {"unmarked UTF-8 is read byte by byte", "fonc_transfo_p$=\xC3\xA9\n", "Ã©"},
      {"UTF-8 after the marker", "#QL_UTF8\nfonc_transfo_p$=\xC3\xA9\n", "é"},
      {"marker anywhere in a line", "x #QL_UTF8 y\r\nfonc_transfo_p$=\xC3\xA9\n", "é"},
      {"marker acts from the next line only", "fonc_transfo_p$=\xC3\xA9#QL_UTF8\n", "Ã©#QL_UTF8"},
      {"bad UTF-8 becomes U+FFFD", "#QL_UTF8\nfonc_transfo_p$=a\xFFz\n", "a\uFFFDz"},
      {"UTF-16 section", "#QL_Unicode\r\n" + utf16le("fonc_transfo_p$=\u03C9\u00E9\r\n"),
       "ωé"},
      {"UTF-16 then back to UTF-8",
       "#QL_Unicode\n" + utf16le("#QL_UTF8\n") + "fonc_transfo_p$=\xC3\xA9\n", "é"},
      {"UTF-16 surrogate pair", "#QL_Unicode\n" + utf16le("fonc_transfo_p$=\U0001D70B\n"),
       "\U0001D70B"},
      {"odd last byte of UTF-16", "#QL_Unicode\n" + utf16le("fonc_transfo_p$=a") + "b",
       "a\uFFFD"},
      {"both markers: UTF-16 wins",
       "#QL_Unicode #QL_UTF8\n" + utf16le("fonc_transfo_p$=\u03C9\n"), "ω"},
      {"marker line with '=' is applied too", "fonc_transfo_p$=x #QL_UTF8\n", "x #QL_UTF8"},
  };
  for (const MarkerCase& c : cases) {
    State st;
    st.apply(c.bytes);
    EXPECT_EQ(st.formula[0], c.formula_p) << c.name;
  }
}

TEST(SettingsFile, Utf16LineEndsAreUnitsCrLfCrLfAndZero) {
  State st;
  // "\n\0" in the byte decoding would end two lines; in UTF-16 the bytes
  // 0A 00 are one line feed.
  st.apply("numvoiep=1\r\n#QL_Unicode\r\n" +
           test::utf16le("numvoiea=5\rnumvoies=6\r\nnumvoiesa=7"s + '\0' + "minx=3\nmaxx=4"));
  EXPECT_EQ(st.channel[0], 1);
  EXPECT_EQ(st.channel[1], 5);
  EXPECT_EQ(st.channel[2], 6);
  EXPECT_EQ(st.channel[3], 7);
  EXPECT_EQ(st.scale.minx, 3.0);
  EXPECT_EQ(st.scale.maxx, 4.0);
}

TEST(SettingsFile, DriversAndLanguagesLoadInFileOrderAsTheirLinesCome) {
  State st;
  st.apply(
      "nomfichpilotea$=/x/a.so\n"
      "f_lng=en.lng\n"
      "nomfichpilotep$=\n"
      "numvoiep=2\n"
      "nomfichpilotesa$=./drv_systempc.so\n"
      "nomfichpilotes$=s.so\n"
      "f_lng=\n");
  const std::vector<std::string> expected = {
      "driver 1 /x/a.so (stored: /x/a.so)",
      "language en.lng",
      "driver 0  (stored: )",
      "driver 3 ./drv_systempc.so (stored: ./drv_systempc.so)",
      "driver 2 s.so (stored: s.so)",
      "language ",
  };
  EXPECT_EQ(st.events, expected);
}

TEST(SettingsFile, SaveAndReadRestoreEveryValue) {
  State st;
  st.driver[0] = "/home/élève/pilotes/drv_systempc.so";
  st.driver[1] = "./drv_arduino.so";
  st.driver[2] = "drv ω.so";
  st.driver[3] = "/opt/dravilo/drv_systempc_ansi.so";
  for (int s = 0; s < 4; ++s) st.channel[s] = s * 3 - 1;
  st.formula[0] = "xp*5/1024+ä";
  st.formula[1] = "a=a+1";
  st.formula[2] = "";
  st.formula[3] = "0.3*xt";
  st.scale = {-2.5, 123.125, -0.00001, 7.0};
  st.interval = 17;
  st.max_points = 32000;

  TempDir dir;
  const std::string path = dir.file("réglages ü.cfg");
  std::string error;
  ASSERT_TRUE(write_settings_file(path, st.fields(), &error)) << error;

  State back;
  ASSERT_TRUE(read_settings(path, back.fields(), back.hooks()));
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(back.driver[s], st.driver[s]) << "slot " << s;
    EXPECT_EQ(back.channel[s], st.channel[s]) << "slot " << s;
    EXPECT_EQ(back.formula[s], st.formula[s]) << "slot " << s;
  }
  EXPECT_EQ(back.scale.minx, st.scale.minx);
  EXPECT_EQ(back.scale.maxx, st.scale.maxx);
  EXPECT_EQ(back.scale.miny, st.scale.miny);
  EXPECT_EQ(back.scale.maxy, st.scale.maxy);
  EXPECT_EQ(back.interval, st.interval);
  EXPECT_EQ(back.max_points, st.max_points);
  EXPECT_EQ(back.events.size(), 4u) << "each driver line loads its slot";
  EXPECT_EQ(dir.entries(), 1) << "no temporary file is left";
}

TEST(SettingsFile, ValuesThatAreNotFiniteReadBack) {
  State st;
  st.scale = {-INFINITY, INFINITY, NAN, 1.0};
  const std::string text = st.saved();
  EXPECT_NE(text.find("\nminx=-Infinity\nmaxx=+Infinity\nminy=NaN\n"), std::string::npos)
      << text;
  State back;
  back.apply(text);
  EXPECT_EQ(back.scale.minx, -INFINITY);
  EXPECT_EQ(back.scale.maxx, INFINITY);
  EXPECT_TRUE(std::isnan(back.scale.miny));
}

TEST(SettingsFile, MissingFileChangesNothingAndCreatesNothing) {
  TempDir dir;
  State st;
  EXPECT_FALSE(read_settings(dir.file("dravilo-auto.cfg"), st.fields(), st.hooks()));
  EXPECT_FALSE(read_settings("", st.fields(), st.hooks()));
  EXPECT_FALSE(read_settings(dir.path(), st.fields(), st.hooks())) << "a folder";
  EXPECT_TRUE(changed_lines(st).empty());
  EXPECT_TRUE(st.events.empty());
  EXPECT_EQ(dir.entries(), 0);
}

TEST(SettingsFile, FailedSaveKeepsTheOldFileAndSaysWhy) {
  TempDir dir;
  State st;
  st.channel[0] = 5;
  std::string error;
  EXPECT_FALSE(write_settings_file(dir.file("missing/x.cfg"), st.fields(), &error));
  EXPECT_FALSE(error.empty());

  // A name so long that no temporary file can be made beside it: the save
  // fails, even for root, and the old file stays whole.
  const std::string old_file = dir.file(std::string(250, 'r') + ".cfg");
  test::write_bytes(old_file, "numvoiep=1\n");
  error.clear();
  EXPECT_FALSE(write_settings_file(old_file, st.fields(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(test::slurp(old_file), "numvoiep=1\n");
  EXPECT_EQ(dir.entries(), 1);
}

}  // namespace
}  // namespace dravilo
