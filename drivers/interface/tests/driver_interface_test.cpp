// The names that dravilo_driver_export.h generates, seen from the host: a
// C test driver hands back what reached its operations, in both widths.
#include <cmath>

#include "dravilo_driver.h"
#include "loaded_driver.h"

namespace {

using drvtest::LoadedDriver;

using drvtest::DriverBuild;

// Each test below runs once per build instantiated at the end; ansi() picks the expected column
// and d() calls the names that build exports.
class ExportHeader : public drvtest::DriverBuildTest {
 protected:
  ExportHeader() : DriverBuildTest(false) {}
};

// Channel numbers keep the build's low bits; int16_t results leave
// sign-extended.
TEST_P(ExportHeader, ChannelNumbersAndIntegerResults) {
  struct Row {
    int32_t ch, utf16, ansi;
  };
  // 70000 - 65536 leaves 4464 in 16 bits, and 4464 - 17 * 256 leaves 112 in 8. 65535 comes back as
  // -1 because probe_ea casts all 16 bits to int16_t, while the 8-bit 255 fits and stays positive.
  const Row rows[] = {{3, 3, 3}, {255, 255, 255}, {256, 256, 0}, {65535, -1, 255},
                      {65536, 0, 0}, {70000, 4464, 112}, {-1, -1, 255}};
  // DV_EXPORT_ALL makes all three names from the one probe_ea, so each row must hold for every one
  // of them.
  for (const Row& r : rows)
    for (const char* f : {"ea", "stdea", "cea"})
      EXPECT_EQ(d().call_i(f, r.ch), ansi() ? r.ansi : r.utf16) << f << "(" << r.ch << ")";
}

TEST_P(ExportHeader, ValueArguments) {
  // probe_sa divides by 65536, so 3 * 65536 + 9 gives 3; a value cut to 16 bits on the way would
  // give 0.
  EXPECT_EQ(d().call_ii("csa", 0, 3 * 65536 + 9), 3) << "sa's value is not narrowed";
  EXPECT_EQ(d().call_ii("csb", 0, 70000), ansi() ? 112 : 4464) << "sb's value is";
  // 1.5 rounds to channel 2, and probe_sad returns 2 * 1000 + 0.25. In the next line -0.4 rounds
  // to channel 0, which leaves the value alone.
  EXPECT_EQ(d().call_xx("sadouble", 1.5, 0.25), 2000.25) << "channel rounded, value unchanged";
  EXPECT_EQ(d().call_xx("sadouble", -0.4, -7.75), -7.75);
  EXPECT_EQ(d().call_x("rsbdouble", 0.0), -5.0);
}

// The double family's conversion, seen as the channel number that arrives.
TEST_P(ExportHeader, DoubleChannelConversion) {
  struct Row {
    double x;
    double utf16, ansi;
  };
  // Halves go away from zero: 2.5 gives 3 and -0.5 gives -1, seen as 65535 or 255. The close cases
  // follow single precision: 2.4999999 becomes 2.5 and so gives 3, and 16777217 becomes 16777216,
  // whose low 16 bits are 0. NAN and INFINITY must arrive as channel 0.
  const Row rows[] = {
      {2.5, 3, 3},       {2.4999, 2, 2},         {1.49, 1, 1},        {-0.5, 65535, 255},
      {-1.5, 65534, 254}, {-0.4, 0, 0},          {0.5, 1, 1},         {2.4999999, 3, 3},
      {0.49999997, 1, 1}, {65536.0, 0, 0},       {300.0, 300, 44},    {1e12, 0, 0},
      {-1e12, 0, 0},      {NAN, 0, 0},           {INFINITY, 0, 0},    {16777217.0, 0, 0},
  };
  for (const Row& r : rows)
    for (const char* f : {"eadouble", "stdeadouble", "ceadouble"})
      EXPECT_EQ(d().call_x(f, r.x), ansi() ? r.ansi : r.utf16) << f << "(" << r.x << ")";
  // sbdouble converts its value by the same rule (here handed back as int16_t).
  EXPECT_EQ(d().call_xx("sbdouble", 0.0, 2.5), 3.0);
  // -0.5 rounds to -1, which arrives as 65535 or 255; the int16_t cast in probe_sb turns only the
  // first back into -1.
  EXPECT_EQ(d().call_xx("sbdouble", 0.0, -0.5), ansi() ? 255.0 : -1.0);
}

TEST_P(ExportHeader, TextsInTheBuildEncoding) {
  // Row 2 expects one '?' for the whole character, not one per byte or unit. Row 3 expects one for
  // the stray byte and one for the cut sequence. Row 4 has room for 4 units, so three letters and
  // the terminator fit. Row 5 passes NULL and expects an empty text.
  const struct {
    int32_t ch;
    const char *utf16, *ansi;
  } rows[] = {
      {0, "entrée", "entrée"},
      {1, "5 €", "5 ?"},
      {2, "\xf0\x9d\x84\x9e!", "?!"},
      {3, "a?b?", "a?b?"},
      {4, "abc", "abc"},
      {5, "", ""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(d().name("cnea", r.ch), ansi() ? r.ansi : r.utf16) << "cnea(" << r.ch << ")";
  // The raw units of "5 €" and of the character beyond the BMP.
  auto cnea = d().fn<const void* (*)(int32_t)>("cnea");
  ASSERT_NE(cnea, nullptr);
  if (ansi()) {
    // Index 4 of "entrée" is the é, a single Latin-1 byte here.
    EXPECT_EQ(static_cast<const unsigned char*>(cnea(0))[4], 0xE9);
  } else {
    EXPECT_EQ(static_cast<const uint16_t*>(cnea(1))[2], 0x20AC);
    // probe_nea writes each text into the same static buffer, so this call overwrites the "5 €"
    // checked just above; read one result before asking for the next.
    const uint16_t* u = static_cast<const uint16_t*>(cnea(2));
    // U+1D11E less 0x10000 is 0xD11E: its top bits 0x34 added to 0xD800 give 0xD834, its low ten
    // bits 0x11E added to 0xDC00 give 0xDD1E.
    EXPECT_EQ(u[0], 0xD834);
    EXPECT_EQ(u[1], 0xDD1E);
  }
}

TEST_P(ExportHeader, CalibrationGetsTheEmptyTextForNull) {
  for (const char* f : {"stdcalibration", "ccalibration"}) {
    auto cal = d().fn<const void* (*)(const void*)>(f);
    ASSERT_NE(cal, nullptr) << f;
    // probe_calibration reads text[0] without a null check, so the generated name has to replace
    // the null before the operation runs.
    EXPECT_EQ(d().decode(cal(nullptr)), "") << f;
    const uint16_t wide[] = {'o', 'k', 0};
    EXPECT_EQ(d().decode(cal(ansi() ? static_cast<const void*>("ok") : wide)), "ok") << f;
  }
}

// etat and the capture operations pass their arguments through unchanged,
// channel numbers whole, null pointers as null.
TEST_P(ExportHeader, LinkStateAndCaptureArguments) {
  for (const char* f : {"etat", "stdetat", "cetat"}) {
    auto etat = d().fn<dv_cetat_fn>(f);
    ASSERT_NE(etat, nullptr) << f;
    EXPECT_EQ(etat(), 2) << f;
  }
  auto lim = d().fn<dv_cacqlim_fn>("cacqlim");
  auto etat = d().fn<dv_cacqetat_fn>("cacqetat");
  auto lire = d().fn<dv_cacqlire_fn>("cacqlire");
  auto arret = d().fn<dv_cacqarret_fn>("stdacqarret");
  ASSERT_TRUE(lim && etat && lire && arret);
  double shortest = 0.0;
  int32_t most = 0;
  // 70000 does not fit in 16 bits, so a narrowed argument would show in all three results: -n, n *
  // 0.5 and n * 3.
  EXPECT_EQ(lim(70000, &shortest, &most), -70000);
  EXPECT_EQ(shortest, 35000.0);
  EXPECT_EQ(most, 210000);
  EXPECT_EQ(lim(1, nullptr, nullptr), -1);
  int32_t progress = 0;
  EXPECT_EQ(etat(&progress), 4);
  EXPECT_EQ(progress, 41);
  // The probe answers 4 for a real pointer and 6 for null, so 6 proves that the null arrived as
  // null.
  EXPECT_EQ(etat(nullptr), 6);
  EXPECT_EQ(arret(), 7);
  for (const char* f : {"acqdebut", "stdacqdebut", "cacqdebut"}) {
    auto debut = d().fn<dv_cacqdebut_fn>(f);
    ASSERT_NE(debut, nullptr) << f;
    // The probe records only the last channel, so the wide number stands there; cut to 16 bits it
    // would read 300.
    const int32_t channels[3] = {4, 5, 65536 + 300};
    EXPECT_EQ(debut(3, channels, 2000, 1e-4, 65536 + 5, 2, -0.25, 199, 1.5), 0) << f;
    double ints[6] = {0}, doubles[3] = {0};
    // lire hands back what the debut call just above recorded, so the order of the two calls
    // matters. Its first argument returns as the count, and a max of 6 is enough for the six
    // integers and the three doubles.
    EXPECT_EQ(lire(-9, ints, doubles, 6), -9);
    const double want_i[6] = {3, 65536 + 300, 2000, 65536 + 5, 2, 199};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ints[i], want_i[i]) << f << " integer " << i;
    EXPECT_EQ(doubles[0], 1e-4) << f;
    EXPECT_EQ(doubles[1], -0.25) << f;
    EXPECT_EQ(doubles[2], 1.5) << f;
  }
  EXPECT_EQ(lire(3, nullptr, nullptr, 6), 3);
}

// Only the names asked for are exported.
TEST_P(ExportHeader, ExportsOnlyTheRequestedNames) {
  // The sets are compared whole, so a missing name fails the test as surely as a surplus one.
  const std::set<std::string> want = {
      "ea",       "stdea",       "cea",        "csa",       "csb",      "cnea",
      "stdcalibration", "ccalibration", "eadouble", "stdeadouble", "ceadouble",
      "rsbdouble", "sadouble",   "sbdouble",
      "etat",     "stdetat",     "cetat",      "cacqlim",   "acqdebut", "stdacqdebut",
      "cacqdebut", "cacqetat",   "cacqlire",   "stdacqarret"};
  EXPECT_EQ(drvtest::exported_names(GetParam().path), want);
}

INSTANTIATE_TEST_SUITE_P(Builds, ExportHeader,
                         testing::Values(DriverBuild{PROBE_PATH, false},
                                         DriverBuild{PROBE_ANSI_PATH, true}),
                         [](const testing::TestParamInfo<DriverBuild>& i) {
                           // GoogleTest needs a distinct alphanumeric suffix for each parameter,
                           // so a further build would need a name of its own here.
                           return std::string(i.param.ansi ? "ansi" : "utf16");
                         });

}  // namespace
