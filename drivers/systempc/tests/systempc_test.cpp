// The PC-system driver, both Linux builds, called through the loader by its
// exported names. Each test loads a private copy of the staged library, so
// it starts from the state of a fresh load. DISPLAY is removed first: the
// library must load and answer without a display.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "builds.h"
#include "loaded_driver.h"

namespace {

using drvtest::LoadedDriver;

using systempc_test::Build;
using systempc_test::build_name;
using SystemPc = systempc_test::LoadedBuild;

const char* const kVariants[] = {"", "std", "c"};

// Every name function, under all three names, for the channels it has, the
// first channel past them, and channel 255.
TEST_P(SystemPc, ChannelNames) {
  struct Row {
    const char* fn;
    int32_t ch;
    const char* name;
  };
  const Row rows[] = {
      {"nea", 0, "secondes(1970)"},
      {"nea", 1, "millisecondes(démarrage)"},
      {"nea", 2, "secondes dans min"},
      {"nea", 3, "valeur de SA"},
      {"nea", 4, ""},
      {"nea", 255, ""},
      {"neb", 0, "entrée bin. 0"},
      {"neb", 1, "entrée bin. 1"},
      {"neb", 2, ""},
      {"nsa", 0, "sortie analogique fictive"},
      {"nsa", 1, ""},
      {"nsb", 0, "éjection CD"},
      {"nsb", 1, "SB1 circuit RC"},
      {"nsb", 2, ""},
      {"nead", 0, "date.heure"},
      {"nead", 1, "millisecondes"},
      {"nead", 2, "secondes dans min"},
      {"nead", 3, "valeur de la SA"},
      {"nead", 4, "sinus 50 Hz"},
      {"nead", 5, "carré 1 kHz"},
      {"nead", 6, "charge et décharge RC"},
      {"nead", 7, "oscillation amortie"},
      {"nead", 8, "RC commandé par SB1"},
      {"nead", 9, ""},
      {"nsad", 0, "SB0 0..1"},
      {"nsad", 1, "sortie analogique (fictive)"},
      {"nsad", 2, ""},
      {"nsad", -1, ""},
  };
  for (const Row& r : rows) {
    for (const char* v : kVariants) {
      const std::string f = std::string(v) + r.fn;
      EXPECT_EQ(d().name(f, r.ch), r.name) << f << "(" << r.ch << ")";
    }
  }
  // The double family names the d family's analog channels and the binary ones.
  const struct {
    const char* fn;
    double ch;
    const char* name;
  } drows[] = {
      {"neadouble", 3.0, "valeur de la SA"}, {"nsadouble", 1.0, "sortie analogique (fictive)"},
      {"nebdouble", 1.0, "entrée bin. 1"},   {"nsbdouble", 0.0, "éjection CD"},
      {"neadouble", 9.0, ""},                {"nebdouble", 2.0, ""},
      {"neadouble", 8.0, "RC commandé par SB1"}, {"nsbdouble", 1.4, "SB1 circuit RC"},
      {"nsbdouble", 2.0, ""},
      {"neadouble", 4.0, "sinus 50 Hz"},
  };
  for (const auto& r : drows) {
    for (const char* v : kVariants) {
      const std::string f = std::string(v) + r.fn;
      EXPECT_EQ(d().name_d(f, r.ch), r.name) << f << "(" << r.ch << ")";
    }
  }
}

// The bytes themselves: é is one unit 0x00E9 (16-bit) or the byte 0xE9.
TEST_P(SystemPc, TextEncoding) {
  auto cnsb = d().fn<const void* (*)(int32_t)>("cnsb");
  ASSERT_NE(cnsb, nullptr);
  const void* t = cnsb(0);  // "éjection CD"
  if (GetParam().ansi) {
    const unsigned char* b = static_cast<const unsigned char*>(t);
    EXPECT_EQ(b[0], 0xE9);
    EXPECT_EQ(b[1], 'j');
    EXPECT_EQ(b[11], 0);
  } else {
    const uint16_t* u = static_cast<const uint16_t*>(t);
    EXPECT_EQ(u[0], 0x00E9);
    EXPECT_EQ(u[1], 'j');
    EXPECT_EQ(u[11], 0);
  }
}

TEST_P(SystemPc, TitleAndDetailPerVariant) {
  const std::string detail =
      "Pilote (DLL/so) du système PC, les contributeurs de Dravilo, le 22 avril 2010";
  EXPECT_EQ(d().text("titre"), "Système PC");
  EXPECT_EQ(d().text("stdtitre"), "Système PC");
  EXPECT_EQ(d().text("ctitre"), "titre dll");
  EXPECT_EQ(d().text("detail"), detail);
  EXPECT_EQ(d().text("stddetail"), detail);
  EXPECT_EQ(d().text("cdetail"), "détail de la dll fictive");
}

// Without a display the box cannot be shown; the call still answers.
TEST_P(SystemPc, CalibrationWithoutDisplayStillAnswers) {
  auto ccal = d().fn<const void* (*)(const void*)>("ccalibration");
  ASSERT_NE(ccal, nullptr);
  EXPECT_EQ(d().decode(ccal(nullptr)), "rien");
}

TEST_P(SystemPc, AbsentAnalogInputsRead777) {
  for (const char* v : kVariants) {
    for (int32_t ch : {4, 9, 255, -2}) {
      EXPECT_EQ(d().call_i(std::string(v) + "ea", ch), -777) << v << "ea(" << ch << ")";
      // The d family has its synthetic inputs at 4 to 8.
      const int32_t dch = ch == 4 ? 10 : ch;
      EXPECT_EQ(d().call_d(std::string(v) + "ead", dch), -777.0) << v << "ead(" << dch << ")";
    }
    EXPECT_EQ(d().call_x(std::string(v) + "eadouble", 9.0), -777.0) << v;
  }
}

TEST_P(SystemPc, IntegerOutputMemory) {
  EXPECT_EQ(d().call_i("rsa", 0), 0) << "zero at load";
  EXPECT_EQ(d().call_i("ea", 3), 0) << "zero at load";
  EXPECT_EQ(d().call_ii("sa", 7, 12), 12);
  EXPECT_EQ(d().call_i("rsa", 0), 12);
  EXPECT_EQ(d().call_i("crsa", 5), 12) << "one memory for every channel";
  EXPECT_EQ(d().call_i("ea", 3), 12);
  EXPECT_EQ(d().call_ii("csa", 0, 5), 5);
  EXPECT_EQ(d().call_i("stdea", 3), 5);
  EXPECT_EQ(d().call_d("ead", 3), 0.0) << "the d family has its own memory";
}

TEST_P(SystemPc, DoubleOutputMemory) {
  EXPECT_EQ(d().call_id("sad", 1, 2.5), 2.5);
  EXPECT_EQ(d().call_d("rsad", 0), 2.5);
  EXPECT_EQ(d().call_d("ead", 3), 2.5);
  EXPECT_EQ(d().call_id("sad", 2, 9.0), 9.0) << "absent channel still returns v";
  EXPECT_EQ(d().call_d("rsad", 0), 2.5) << "sad(2, v) changes nothing";
  EXPECT_EQ(d().call_id("csad", 0, 1.0), 1.0) << "channel 0 goes to the binary output";
  EXPECT_EQ(d().call_d("crsad", 7), 2.5);
  EXPECT_EQ(d().call_i("rsa", 0), 0) << "the integer family has its own memory";
  // sadouble passes its value on unchanged, only the channel is rounded.
  EXPECT_EQ(d().call_xx("sadouble", 0.6, 7.25), 7.25);
  EXPECT_EQ(d().call_x("rsadouble", 0.0), 7.25);
}

// Values and channel numbers keep the build's width.
TEST_P(SystemPc, WidthRules) {
  const bool ansi = GetParam().ansi;
  struct Row {
    int32_t v, utf16, ansi;
  };
  const Row rows[] = {{40000, -25536, 64}, {300, 300, 44}, {-1, -1, 255}, {65536 + 7, 7, 7},
                      {255, 255, 255}};
  for (const Row& r : rows) {
    const int32_t want = ansi ? r.ansi : r.utf16;
    EXPECT_EQ(d().call_ii("sa", 0, r.v), want) << "sa(0, " << r.v << ")";
    EXPECT_EQ(d().call_i("rsa", 0), want) << "after sa(0, " << r.v << ")";
    EXPECT_EQ(d().call_i("ea", 3), want) << "after sa(0, " << r.v << ")";
  }
  const int32_t w = GetParam().width;
  EXPECT_EQ(d().name("nea", w), "secondes(1970)") << "channel " << w << " is channel 0";
  EXPECT_EQ(d().name("cnead", w + 3), "valeur de la SA");
  EXPECT_EQ(d().call_i("eb", w), 1);
  EXPECT_EQ(d().call_i("ea", w + 9), -777);
  // 256 is a real channel number (and absent) in the 16-bit build only.
  EXPECT_EQ(d().name("nea", 256), ansi ? "secondes(1970)" : "");
}

// Channel numbers of the double family: single precision, halves away from
// zero, then the build's width.
TEST_P(SystemPc, DoubleFamilyChannelConversion) {
  const char* const names[] = {"date.heure", "millisecondes", "secondes dans min",
                               "valeur de la SA"};
  struct Row {
    double x;
    int32_t ch;  // -1 stands for "no such channel"
  };
  const Row rows[] = {
      {2.5, 3},         {2.4999, 2}, {1.49, 1},  {1.5, 2},   {0.4, 0},
      {0.5, 1},         {-0.4, 0},   {-0.5, -1}, {-1.5, -1}, {3.0, 3},
      {2.4999999, 3},   // narrowed to float first: 2.5f
      {0.49999997, 1},  // 0.49999997f + 0.5f rounds to 1.0f in single precision
      {1e12, 0},        // no 32-bit integer: INT32_MIN, whose low bits are 0
      {NAN, 0},
  };
  for (const Row& r : rows) {
    const std::string want = r.ch >= 0 ? names[r.ch] : "";
    EXPECT_EQ(d().name_d("neadouble", r.x), want) << "neadouble(" << r.x << ")";
  }
  const double w = GetParam().width;
  EXPECT_EQ(d().name_d("cneadouble", w + 1.2), "millisecondes") << "wraps at the build width";
  EXPECT_EQ(d().name_d("neadouble", w - 0.5), "date.heure") << "width - 0.5 rounds to channel 0";
  EXPECT_EQ(d().call_x("eadouble", 9.4), -777.0);
  EXPECT_EQ(d().call_x("ebdouble", 0.4), 1.0);
  EXPECT_EQ(d().call_x("stdebdouble", 0.5), 0.0);
  EXPECT_EQ(d().call_x("cebdouble", -0.4), 1.0);
}

TEST_P(SystemPc, BinaryInputsAndOutputs) {
  for (const char* v : kVariants) {
    const std::string p(v);
    EXPECT_EQ(d().call_i(p + "eb", 0), 1) << p;
    EXPECT_EQ(d().call_i(p + "eb", 1), 0) << p;
    EXPECT_EQ(d().call_i(p + "eb", 2), 0) << p;
    EXPECT_EQ(d().call_i(p + "rsb", 0), 0) << p;
  }
  EXPECT_EQ(d().call_ii("stdsb", 0, 1), 0);
  EXPECT_EQ(d().call_i("rsb", 0), 0) << "stdsb changes no binary output slot";
  EXPECT_EQ(d().call_ii("csb", 0, 0), 0);
  EXPECT_EQ(d().call_xx("sbdouble", 0.0, 1.0), 0.0);
  EXPECT_EQ(d().call_xx("csbdouble", 3.0, 7.0), 0.0);
  EXPECT_EQ(d().call_x("rsbdouble", 0.0), 0.0);
  for (int32_t ch : {8, 9, 200})
    EXPECT_EQ(d().call_i("crsb", ch), 0) << "rsb(" << ch << ")";
}

// Date: local wall-clock seconds since 1970, the zone offset kept in.
TEST_P(SystemPc, ClockInputs) {
  for (const char* v : kVariants) {
    const int32_t s = d().call_i(std::string(v) + "ea", 2);
    EXPECT_GE(s, 0) << v;
    EXPECT_LE(s, 59) << v;
    const double sd = d().call_d(std::string(v) + "ead", 2);
    EXPECT_GE(sd, 0.0) << v;
    EXPECT_LE(sd, 59.0) << v;
    EXPECT_EQ(sd, std::floor(sd)) << v;
  }
  const time_t now = time(nullptr);
  struct tm lt {};
  localtime_r(&now, &lt);
  const double local = double(now) + double(lt.tm_gmtoff);
  const double years = d().call_d("ead", 0);
  EXPECT_NEAR(years * 31557600.0, local, 3.0);
  const int16_t low = int16_t(uint16_t(int64_t(local) & 0xFFFF));
  const int32_t ea0 = d().call_i("cea", 0);
  EXPECT_LE(std::abs(int32_t(int16_t(ea0 - low))), 3) << "ea(0) " << ea0 << " want about " << low;
}

TEST_P(SystemPc, MillisecondCounter) {
  const double first = d().call_d("cead", 1);
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 1000.0) << "counted from the whole second of the first reading";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const double later = d().call_d("ead", 1);
  EXPECT_GE(later - first, 1000.0);
  EXPECT_LT(later - first, 3000.0);
  const int32_t low = d().call_i("ea", 1);
  EXPECT_GE(low, int32_t(later));
  EXPECT_LT(low, int32_t(later) + 1000);
}

TEST_P(SystemPc, ExportsExactlyTheFamilyWithoutPlainSb) {
  std::set<std::string> want = drvtest::family_names();
  want.erase("sb");
  ASSERT_EQ(want.size(), 83u);
  // Block capture and the output at the trigger come on top of the family,
  // under their three names.
  for (const char* op : {"acqlim", "acqdebut", "acqetat", "acqlire", "acqarret", "acqsortie"})
    for (const char* v : kVariants) want.insert(std::string(v) + op);
  EXPECT_EQ(drvtest::exported_names(drvtest::stage_path(GetParam().file)), want);
}

INSTANTIATE_TEST_SUITE_P(Builds, SystemPc, testing::ValuesIn(systempc_test::kBuilds),
                         build_name);

}  // namespace
