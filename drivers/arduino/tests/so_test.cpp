// The real driver libraries, drv_arduino.so and drv_arduino_ansi.so,
// loaded as the host loads them (dlopen, RTLD_LAZY | RTLD_GLOBAL, both in
// one process) and called by their exported names. There is no display
// here, so the port dialog cannot show: loading goes on without a port,
// which is also how the driver behaves when the dialog is closed.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/textconv.h"
#include "loaded_driver.h"

namespace {

using steady = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot make a measured wait
// too short, too long or negative.
double seconds_since(steady::time_point t0) {
  return std::chrono::duration<double>(steady::now() - t0).count();
}

using drvtest::SharedBuild;
using Lib = SharedBuild;

// Both builds, loaded once and timed (SharedBuild::load_seconds).
class RealLibraries : public drvtest::SharedBuildsTest<RealLibraries> {
 public:
  // The order counts: index 0 is the wide build and index 1 the 8-bit one, and
  // EachLibraryKeepsItsOwnState picks them by index. As the array is static, values written to a
  // library by one test are still there in the next, so a test has to write a value before it
  // expects to read it back.
  static SharedBuild libs[2];
};
SharedBuild RealLibraries::libs[2] = {{"drv_arduino.so", true}, {"drv_arduino_ansi.so", false}};

using NameFn = const void* (*)(int32_t);
using NameXFn = const void* (*)(double);
using TextFn = const void* (*)();

// Builds the full set of expected names as prefix plus operation, then compares it both ways with
// what each library exports. Adding or removing an export means changing these lists and the two
// totals.
TEST_F(RealLibraries, ExportExactlyTheDriverNames) {
  std::set<std::string> want;
  for (const char* op : {"ea", "eb", "sa", "sb", "rsa", "rsb", "nea", "neb", "nsa", "nsb", "ead",
                         "sad", "rsad", "nead", "nsad", "titre", "detail", "etat"})
    for (const char* pre : {"", "std", "c"}) want.insert(std::string(pre) + op);
  // The double family has no "c" variant, so each of these gives two names instead of three.
  for (const char* op : {"eadouble", "ebdouble", "neadouble", "nebdouble", "nsadouble",
                         "nsbdouble", "rsadouble", "rsbdouble", "sadouble", "sbdouble"})
    for (const char* pre : {"", "std"}) want.insert(std::string(pre) + op);
  // 18 operations by 3 prefixes give 54 names, and 10 by 2 give 20, hence 74. A set drops
  // duplicates, so a name listed twice by mistake makes the total fall short here.
  ASSERT_EQ(want.size(), 74u);
  // Block capture: the five functions of the interface, acqsortie, the
  // capture's report acqbilan, its samples as they come (acqflux) and the
  // samples' resolution (acqbits).
  for (const char* op : {"acqlim", "acqdebut", "acqetat", "acqlire", "acqarret", "acqsortie",
                         "acqbilan", "acqflux", "acqbits"})
    for (const char* pre : {"", "std", "c"}) want.insert(std::string(pre) + op);
  // Nine capture operations by 3 prefixes add 27 names to the 74.
  ASSERT_EQ(want.size(), 101u);
  for (const Lib& lib : libs) {
    const std::set<std::string> got = drvtest::exported_names(lib.path());
    // Stops at once if the listing itself failed; otherwise each wanted name would be reported as
    // missing and hide the real cause.
    ASSERT_FALSE(got.empty()) << "nm found no names in " << lib.path();
    for (const auto& n : want) EXPECT_TRUE(got.count(n)) << lib.file << " does not export " << n;
    for (const auto& n : got) EXPECT_TRUE(want.count(n)) << lib.file << " also exports " << n;
  }
}

// The lower limit shows that loading really includes the wait. The upper one leaves room for a
// slow machine, yet two waits of 2 s in a row would reach 4.0 and fail.
TEST_F(RealLibraries, LoadingWaitsForTheBoard) {
  for (const Lib& lib : libs) {
    EXPECT_GE(lib.load_seconds, 2.0) << lib.file;
    EXPECT_LT(lib.load_seconds, 4.0) << lib.file;
  }
}

TEST_F(RealLibraries, ChannelNamesThroughEveryVariant) {
  struct Row {
    const char* op;
    // The position in the list is the channel number, so the order must be kept.
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"nea", {"EA0", "EA1", "EA2", "EA3", "EA4", "EA5"}},
      {"nead", {"EA0 (V)", "EA1 (V)", "EA2 (V)", "EA3 (V)", "EA4 (V)", "EA5 (V)"}},
      {"neb", {"EB0 br 2", "EB1 br 4", "EB2 br 7", "EB3 br8"}},
      {"nsa", {"SA 0..255 (PWM) br3", "SA 0..255(PWM) br5", "SA 0..255(PWM) br6",
               "SA 0..255(PWM) br9"}},
      {"nsad", {"SA 0..255(PWM) br3", "SA 0..255(PWM) br5", "SA 0..255(PWM) br6",
                "SA 0..255(PWM) br9"}},
      {"nsb", {"SB0 br. 10", "SB1 br11", "SB2 br 12", "SB3 br 13 (diode)"}},
  };
  for (const Lib& lib : libs) {
    // Channel numbers are cut to the build's width, 16 or 8 bits, so adding this amount must lead
    // back to the same channel. In the 8-bit build 3 + 256 = 259 is channel 3 again; the wide
    // build needs 3 + 65536.
    const int32_t wrap = lib.wide ? 65536 : 256;
    for (const Row& row : rows) {
      for (const char* pre : {"", "std", "c"}) {
        std::string name = std::string(pre) + row.op;
        auto f = lib.fn<NameFn>(name);
        // Calling a null pointer would end the whole test program. A name that is not exported is
        // reported by ExportExactlyTheDriverNames.
        if (!f) continue;
        std::string where = std::string(lib.file) + " " + name;
        for (size_t i = 0; i < row.names.size(); ++i) {
          int32_t n = static_cast<int32_t>(i);
          EXPECT_EQ(lib.text(f(n)), row.names[i]) << where << "(" << n << ")";
          EXPECT_EQ(lib.text(f(n + wrap)), row.names[i]) << where << "(" << n + wrap << ")";
        }
        // The first number after the last name, then 255 and -1, must give an empty text. Cutting
        // -1 to the build's width must not make it land on a real channel.
        EXPECT_EQ(lib.text(f(static_cast<int32_t>(row.names.size()))), "") << where << " past end";
        EXPECT_EQ(lib.text(f(255)), "") << where << "(255)";
        EXPECT_EQ(lib.text(f(-1)), "") << where << "(-1)";
      }
    }
    // 256 is channel 0 only in the 8-bit build.
    EXPECT_EQ(lib.text(lib.fn<NameFn>("cnea")(256)), lib.wide ? "" : "EA0") << lib.file;
  }
}

TEST_F(RealLibraries, DoubleFamilyNamesRoundTheirChannel) {
  struct Row {
    const char* op;
    double ch;
    const char* name;
  };
  // Halves round away from zero: 2.5 gives 3, where rounding to even would give 2, and -0.5 gives
  // -1, which has no name, where adding 0.5 and rounding down would give channel 0. -0.4 does
  // round to 0.
  const Row rows[] = {
      {"neadouble", 2.5, "EA3 (V)"},       {"neadouble", 2.4999, "EA2 (V)"},
      {"neadouble", -0.5, ""},             {"neadouble", 1.49, "EA1 (V)"},
      {"nebdouble", 3.0, "EB3 br8"},       {"nebdouble", -0.4, "EB0 br 2"},
      {"nsadouble", 0.0, "SA 0..255(PWM) br3"},  // the d name: no space
      {"nsbdouble", 3.49, "SB3 br 13 (diode)"},
  };
  for (const Lib& lib : libs)
    for (const Row& row : rows)
      for (const char* pre : {"", "std"}) {
        std::string name = std::string(pre) + row.op;
        auto f = lib.fn<NameXFn>(name);
        if (!f) continue;
        EXPECT_EQ(lib.text(f(row.ch)), row.name) << lib.file << " " << name << "(" << row.ch << ")";
      }
}

TEST_F(RealLibraries, TitlesAndDetailsPerVariantAndEncoding) {
  const std::string detail = "Pilote pour Arduino lumo9600, par les contributeurs de Dravilo, le 21 avril 2011";
  const std::string std_detail = "Arduino 2009, par les contributeurs de Dravilo, le 23 février 2011";
  for (const Lib& lib : libs) {
    EXPECT_EQ(lib.text(lib.fn<TextFn>("titre")()), "Arduino 9600") << lib.file;
    EXPECT_EQ(lib.text(lib.fn<TextFn>("stdtitre")()), "Arduino") << lib.file;
    EXPECT_EQ(lib.text(lib.fn<TextFn>("ctitre")()), "Arduino") << lib.file;
    EXPECT_EQ(lib.text(lib.fn<TextFn>("detail")()), detail) << lib.file;
    EXPECT_EQ(lib.text(lib.fn<TextFn>("stddetail")()), std_detail) << lib.file;
    // Keeps the untouched pointer, because lib.text converts both encodings to the same string and
    // would not show which units the library stores.
    const void* raw = lib.fn<TextFn>("cdetail")();
    EXPECT_EQ(lib.text(raw), std_detail) << lib.file;
    // The "é" of février: one UTF-16 unit 0x00E9, or the Latin-1 byte 0xE9.
    size_t at = std_detail.find("f\xC3\xA9vrier") + 1;
    // The index was found in a UTF-8 string, but it fits both encodings since all characters
    // before the "é" are ASCII and take one unit each. It is 55 here, with the "f" at 54.
    if (lib.wide)
      EXPECT_EQ(static_cast<const uint16_t*>(raw)[at], 0x00E9);
    else
      EXPECT_EQ(static_cast<const unsigned char*>(raw)[at], 0xE9);
  }
}

using IntSetFn = int32_t (*)(int32_t, int32_t);
using IntReadFn = int32_t (*)(int32_t);
using DblSetFn = double (*)(int32_t, double);
using DblReadFn = double (*)(int32_t);
using XSetFn = double (*)(double, double);
using XReadFn = double (*)(double);

// The calls depend on their order: each read-back expects the value left by the write before it.
// Writes return the scaled result, while read-backs return the value as it was given.
TEST_F(RealLibraries, ResultsMemoriesAndTheDoubleFamily) {
  for (const Lib& lib : libs) {
    const char* f = lib.file;
    for (const char* pre : {"", "std", "c"}) {
      std::string p = pre;
      // -3 divided by 4 and rounded down is -1; division that drops the fraction would give 0.
      EXPECT_EQ(lib.fn<IntSetFn>(p + "sa")(0, -3), -1) << f << " " << p << "sa: -1 sign-extended";
      // Written on channel 0 and read on channel 3: the memory holds one value whatever the
      // channel. It returns -3, not the scaled -1.
      EXPECT_EQ(lib.fn<IntReadFn>(p + "rsa")(3), -3) << f << " " << p << "rsa";
      // Channel 4 lies past the four named outputs and gives half the value, whereas channel 1
      // below gives a quarter: 100 becomes 50 here and 25 there.
      EXPECT_EQ(lib.fn<IntSetFn>(p + "sa")(4, 100), 50) << f << " " << p << "sa(4, 100)";
      EXPECT_EQ(lib.fn<IntSetFn>(p + "sb")(2, 2), 2) << f << " " << p << "sb";
      EXPECT_EQ(lib.fn<IntReadFn>(p + "rsb")(2), 2) << f << " " << p << "rsb";
      EXPECT_EQ(lib.fn<DblSetFn>(p + "sad")(1, 100.0), 25.0) << f << " " << p << "sad";
      EXPECT_EQ(lib.fn<DblReadFn>(p + "rsad")(0), 100.0) << f << " " << p << "rsad";
      EXPECT_EQ(lib.fn<IntReadFn>(p + "rsa")(0), 100) << f << " " << p << "rsa after sad";
    }
    for (const char* pre : {"", "std"}) {
      std::string p = pre;
      // 64 / 4 = 16 is returned, and the read-back on another channel gives the full 64.
      EXPECT_EQ(lib.fn<XSetFn>(p + "sadouble")(1.5, 64.0), 16.0) << f << " " << p << "sadouble";
      EXPECT_EQ(lib.fn<XReadFn>(p + "rsadouble")(0.0), 64.0) << f << " " << p << "rsadouble";
      EXPECT_EQ(lib.fn<XSetFn>(p + "sbdouble")(2.5, 1.4), 1.0) << f << " " << p << "sbdouble";
      EXPECT_EQ(lib.fn<XReadFn>(p + "rsbdouble")(3.0), 1.0) << f << " " << p << "rsbdouble";
      EXPECT_EQ(lib.fn<XReadFn>(p + "ebdouble")(0.0), 0.0) << f << " " << p << "ebdouble";
    }
    // sb's value at the build's width.
    EXPECT_EQ(lib.fn<XSetFn>("sbdouble")(0.0, 65535.0), lib.wide ? -1.0 : 255.0) << f;
    // 65793 keeps 257 in its low 16 bits and 1 in its low 8 bits. In the check above, 65535
    // becomes -1 as a signed 16-bit value but 255 in 8 bits.
    EXPECT_EQ(lib.fn<IntSetFn>("csb")(1, 65536 + 256 + 1), lib.wide ? 257 : 1) << f;
  }
}

// Both libraries export the same names and are loaded with RTLD_GLOBAL, so a call inside the
// second one could be bound to the first one's function. These checks would show it.
TEST_F(RealLibraries, EachLibraryKeepsItsOwnState) {
  auto wide_sa = libs[0].fn<IntSetFn>("csa");
  auto ansi_sa = libs[1].fn<IntSetFn>("csa");
  auto wide_rsa = libs[0].fn<IntReadFn>("crsa");
  auto ansi_rsa = libs[1].fn<IntReadFn>("crsa");
  ASSERT_TRUE(wide_sa && ansi_sa && wide_rsa && ansi_rsa);
  // Both writes come before either read: with a shared memory, the second write would make the
  // wide library return 42.
  wide_sa(0, 1234);
  ansi_sa(0, 42);
  EXPECT_EQ(wide_rsa(0), 1234);
  EXPECT_EQ(ansi_rsa(0), 42);
  // The double family of each library calls its own library's names.
  EXPECT_EQ(libs[1].text(libs[1].fn<NameXFn>("neadouble")(256.0)), "EA0 (V)");
  // The same number tells the builds apart: 256 wraps to channel 0 in 8 bits but names nothing in
  // 16. If the 8-bit library reached the wide one's name function, the check above would get an
  // empty text.
  EXPECT_EQ(libs[0].text(libs[0].fn<NameXFn>("neadouble")(256.0)), "");
}

// What `call` writes to standard output.
template <typename F>
std::string stdout_of(F call) {
  // Text already waiting in the buffer belongs to the real output; without this flush it would end
  // up in the captured file.
  std::fflush(stdout);
  // Must be a writable array, because mkstemp replaces the X's in place with the name it chose.
  char name[] = "/tmp/arduino-stdout-XXXXXX";
  int tmp = mkstemp(name);
  int saved = dup(1);
  // Redirects descriptor 1 itself, so output from a loaded library is caught as well as this
  // program's own. The saved copy is what allows it to be put back.
  dup2(tmp, 1);
  call();
  // Has to come before descriptor 1 is restored; text still in the buffer would otherwise go to
  // the real output and be missing from the result.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buf[256];
  // tmp and the redirected descriptor share one file position, which the writes left at the end,
  // so reading has to start over from 0.
  lseek(tmp, 0, SEEK_SET);
  for (ssize_t n; (n = read(tmp, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(tmp);
  unlink(name);
  return out;
}

TEST_F(RealLibraries, OnlyStdsadWritesItsTraceLine) {
  for (const Lib& lib : libs) {
    EXPECT_EQ(stdout_of([&] { lib.fn<DblSetFn>("stdsad")(0, 10.0); }), "dans stdsad\n") << lib.file;
    for (const char* other : {"sad", "csad"})
      EXPECT_EQ(stdout_of([&] { lib.fn<DblSetFn>(other)(0, 10.0); }), "") << lib.file << " " << other;
    // stdsadouble is expected to stay silent too, so it must not set its value in a way that
    // prints the stdsad line.
    for (const char* other : {"sadouble", "stdsadouble"})
      EXPECT_EQ(stdout_of([&] { lib.fn<XSetFn>(other)(0.0, 10.0); }), "") << lib.file << " " << other;
  }
}

TEST_F(RealLibraries, WithoutPortReadsReturnAtOnceAndGiveZero) {
  for (const Lib& lib : libs) {
    auto t0 = steady::now();
    EXPECT_EQ(lib.fn<DblReadFn>("cead")(0), 0.0) << lib.file;
    double s = seconds_since(t0);
    EXPECT_LT(s, 0.5) << lib.file;
    // The clock restarts so that each read has its own limit; a read that waited for an answer
    // from an absent board would exceed it.
    t0 = steady::now();
    EXPECT_EQ(lib.fn<IntReadFn>("ea")(0), 0) << lib.file;
    EXPECT_LT(seconds_since(t0), 0.5) << lib.file;
    EXPECT_EQ(lib.fn<IntReadFn>("ceb")(0), 0) << lib.file;
  }
}

using LimFn = int32_t (*)(int32_t, double*, int32_t*);
using StartFn = int32_t (*)(int32_t, const int32_t*, int32_t, double, int32_t, int32_t, double,
                            int32_t, double);
using StateFn = int32_t (*)(int32_t*);
using LireFn = int32_t (*)(int32_t, double*, double*, int32_t);
using StopFn = int32_t (*)();
using SortieFn = int32_t (*)(int32_t, int32_t);

// Without a port every capture function answers at once: no device, so
// no limits and nothing started; acqsortie only keeps its setting.
TEST_F(RealLibraries, WithoutPortCaptureSaysNoDeviceAtOnce) {
  for (const Lib& lib : libs) {
    for (const char* pre : {"", "std", "c"}) {
      std::string p = pre;
      const std::string where = std::string(lib.file) + " " + p;
      auto t0 = steady::now();
      // Starting both at -1, which the call could not be mistaken for having written as a limit,
      // shows that acqlim leaves its outputs alone when it returns -6.
      double shortest = -1;
      int32_t most = -1;
      EXPECT_EQ(lib.fn<LimFn>(p + "acqlim")(1, &shortest, &most), -6) << where << "acqlim";
      EXPECT_EQ(shortest, -1) << where;
      EXPECT_EQ(most, -1) << where;
      const int32_t ch[] = {0};
      EXPECT_EQ(lib.fn<StartFn>(p + "acqdebut")(1, ch, 100, 1e-3, 0, 0, 0.0, 0, 0.0), -6)
          << where << "acqdebut";
      // Here the start value serves the opposite purpose: acqetat must overwrite it with 0 even
      // though nothing is running.
      int32_t progress = -1;
      EXPECT_EQ(lib.fn<StateFn>(p + "acqetat")(&progress), 0) << where << "acqetat";
      EXPECT_EQ(progress, 0) << where;
      // Null buffers go with a count of 0, and the expected answer is -1, not the -6 that acqlim
      // and acqdebut give.
      EXPECT_EQ(lib.fn<LireFn>(p + "acqlire")(0, nullptr, nullptr, 0), -1) << where << "acqlire";
      EXPECT_EQ(lib.fn<StopFn>(p + "acqarret")(), 0) << where << "acqarret";
      EXPECT_EQ(lib.fn<SortieFn>(p + "acqsortie")(1, 1), 0) << where << "acqsortie";
      // 4 is refused while 1 and -1 are accepted, so a negative first argument is a valid setting
      // and not an out-of-range one.
      EXPECT_EQ(lib.fn<SortieFn>(p + "acqsortie")(4, 1), -1) << where << "acqsortie(4)";
      EXPECT_EQ(lib.fn<SortieFn>(p + "acqsortie")(-1, 0), 0) << where << "acqsortie(-1)";
      // One limit covers the whole series of calls for a prefix, so a short wait in just one of
      // them is enough to fail.
      EXPECT_LT(seconds_since(t0), 0.1) << where;
    }
  }
}

}  // namespace
