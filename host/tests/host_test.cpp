// The driver host with the real dynamic loader and the test drivers of
// host/testdrivers: loading and encoding tags, shared libraries, failed
// loads, the calibration flag, calls, text decoding and channel listing.
//
// The tests run inside the test drivers' folder and name the drivers by
// relative paths, so that the encoding markers the tests rely on come from
// the names below and never from the folder the build happens to be in.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"

namespace dravilo {
namespace {

class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(chdir(HOST_TESTDRIVER_DIR), 0) << HOST_TESTDRIVER_DIR; }

  // Loads `path` into `id` and insists that it opened.
  void load_ok(SlotId id, const std::string& path) {
    ASSERT_NE(host.load(slots, id, path), nullptr) << path << ": " << dlerror();
    ASSERT_TRUE(slots[id].loaded) << path;
  }

  // A function that only the test drivers export, found in the slot's library.
  template <typename Fn>
  Fn probe(SlotId id, const char* name) {
    void* sym = dlsym(slots[id].handle, name);
    EXPECT_NE(sym, nullptr) << name;
    return reinterpret_cast<Fn>(sym);
  }

  DriverHost& host = dynamic_host();
  Slots slots;
};

using Counter = int (*)();

bool is_open(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);  // RTLD_NOLOAD took a reference of its own
  return h != nullptr;
}

TEST_F(HostTest, EncodingTagBySlotAndPathWhetherTheOpenSucceedsOrNot) {
  struct Row {
    SlotId slot;
    const char* path;
    int32_t tag;
    bool opens;
  } rows[] = {
      {SLOT_P, "drv_wide.so", 9, true},
      {SLOT_SA, "drv_wide.so", 9, true},
      {SLOT_P, "drv_utf8_accents.so", 2, true},
      {SLOT_A, "drv_utf8_accents.so", 9, true},
      {SLOT_S, "drv_utf8_accents.so", 9, true},
      {SLOT_SA, "drv_utf8_accents.so", 9, true},
      {SLOT_P, "drv_UTF8_accents.so", 9, true},
      {SLOT_A, "drv_UTF8_accents.so", 2, true},
      {SLOT_S, "drv_UTF8_accents.so", 2, true},
      {SLOT_SA, "drv_UTF8_accents.so", 2, true},
      {SLOT_P, "ansi_dir/drv_utf8_accents.so", 8, true},  // "ansi" wins over "utf8"
      {SLOT_A, "ansi_dir/drv_wide.so", 8, true},          // marker in a folder name
      {SLOT_P, "utf8_nowhere/absent.so", 2, false},
      {SLOT_S, "absent_ansi.so", 8, false},
      {SLOT_SA, "absent_UTF8.so", 2, false},
      {SLOT_P, "ANSI_Utf8.so", 9, false},                  // markers are case-sensitive
      {SLOT_A, "drv_systempc_ansi.so_missing", 8, false},
      {SLOT_P, "", 9, false},
  };
  for (const Row& r : rows) {
    Slots fresh;
    void* h = host.load(fresh, r.slot, r.path);
    const Slot& s = fresh[r.slot];
    EXPECT_EQ(s.encoding, r.tag) << r.path << " in slot " << r.slot;
    EXPECT_EQ(encoding_for_path(r.slot, r.path), r.tag) << r.path << " in slot " << r.slot;
    EXPECT_EQ(s.loaded, r.opens) << r.path;
    EXPECT_EQ(s.handle != nullptr, r.opens) << r.path;
    EXPECT_EQ(h, s.handle) << r.path;
    EXPECT_EQ(s.driver_file, r.path);
  }
}

TEST_F(HostTest, LoadLeavesTheChannelNumberAlone) {
  slots[SLOT_A].channel = 3;
  load_ok(SLOT_A, "drv_wide.so");
  EXPECT_EQ(slots[SLOT_A].channel, 3);
  host.load(slots, SLOT_A, "absent.so");
  EXPECT_EQ(slots[SLOT_A].channel, 3);
}

TEST_F(HostTest, FailedLoadAfterAGoodOneLeavesTheSlotWithoutADriver) {
  const struct {
    const char* why;
    std::string path;
  } rows[] = {
      {"text file", "drv_texte.so"},
      {"missing file", "absent.so"},
      {"empty name", ""},
      {"zero byte inside the name", std::string("drv_nan.so\0x", 12)},
      {"bare name of a system library, not in this folder", "libm.so.6"},
  };
  for (const auto& r : rows) {
    Slots fresh;
    host.load(fresh, SLOT_A, "drv_nan.so");
    ASSERT_TRUE(fresh[SLOT_A].loaded);
    EXPECT_EQ(host.load(fresh, SLOT_A, r.path), nullptr) << r.why;
    EXPECT_FALSE(fresh[SLOT_A].loaded) << r.why;
    EXPECT_EQ(fresh[SLOT_A].handle, nullptr) << r.why;
    EXPECT_EQ(fresh[SLOT_A].driver_file, r.path) << r.why;
    EXPECT_EQ(host.read_channel(fresh, SLOT_A, 1), kNoDriverValue) << r.why;
    EXPECT_FALSE(fresh[SLOT_A].in_use()) << r.why;
  }
  // The earlier library is no longer the slot's, but it stays open.
  EXPECT_TRUE(is_open("./drv_nan.so"));
}

// A failed load keeps the loader's reason (and prints it on standard
// error); a good load or an empty name has none.
TEST_F(HostTest, AFailedLoadKeepsTheLoadersReason) {
  const struct {
    std::string path;
    const char* reason_part;  // nullptr: no reason
  } rows[] = {
      {"drv_texte.so", "drv_texte.so"},
      {"absent.so", "absent.so"},
      {"drv_nan.so", nullptr},
      {"", nullptr},
  };
  for (const auto& r : rows) {
    Slots fresh;
    ::testing::internal::CaptureStderr();
    host.load(fresh, SLOT_A, r.path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string reason = host.last_load_error();
    if (r.reason_part) {
      EXPECT_NE(reason.find(r.reason_part), std::string::npos) << r.path << ": " << reason;
      EXPECT_NE(err.find(reason), std::string::npos) << r.path << ": " << err;
    } else {
      EXPECT_EQ(reason, "") << r.path;
      EXPECT_EQ(err, "") << r.path;
    }
  }
}

// The optional link state: -1 without a driver or without `cetat`.
TEST_F(HostTest, LinkStateOnlyFromDriversThatExportIt) {
  EXPECT_EQ(host.link_state(slots, SLOT_P), -1) << "no driver";
  load_ok(SLOT_P, "drv_nan.so");
  EXPECT_EQ(host.link_state(slots, SLOT_P), -1) << "no cetat";
  load_ok(SLOT_A, "drv_etat.so");
  auto set_state = probe<void (*)(int)>(SLOT_A, "essai_etat");
  for (int state : {2, 1, 0}) {
    set_state(state);
    EXPECT_EQ(host.link_state(slots, SLOT_A), state);
  }
}

// The output at the trigger: bound from cacqsortie, offered only with the
// five capture functions; the output number passes whole (not cut like a
// channel), -1 included; the binary outputs are listed from cnsb.
TEST_F(HostTest, TriggerOutputOnlyWithCaptureAndPassedWhole) {
  EXPECT_FALSE(host.has_trigger_output(slots, SLOT_P)) << "no driver";
  EXPECT_EQ(host.trigger_output(slots, SLOT_P, 0, 1), DV_ACQ_ERR_CANAL);
  EXPECT_TRUE(list_binary_outputs(host, slots, SLOT_P).empty());

  load_ok(SLOT_P, "drv_capture.so");  // capture, no cacqsortie
  EXPECT_TRUE(host.has_capture(slots, SLOT_P));
  EXPECT_FALSE(host.has_trigger_output(slots, SLOT_P));
  EXPECT_EQ(host.trigger_output(slots, SLOT_P, 0, 1), DV_ACQ_ERR_CANAL);
  EXPECT_EQ(std::string(probe<const char* (*)()>(SLOT_P, "essai_journal")()), "");

  load_ok(SLOT_A, "drv_sortie.so");
  ASSERT_TRUE(host.has_trigger_output(slots, SLOT_A));
  EXPECT_EQ(list_binary_outputs(host, slots, SLOT_A), (std::vector<std::string>{"B0", "B1", "B2"}));
  auto journal = probe<const char* (*)()>(SLOT_A, "essai_journal");
  journal();
  EXPECT_EQ(host.trigger_output(slots, SLOT_A, 1, 0), DV_ACQ_OK);
  EXPECT_EQ(host.trigger_output(slots, SLOT_A, 65536 + 1, 1), DV_ACQ_ERR_CANAL);
  EXPECT_EQ(host.trigger_output(slots, SLOT_A, -1, 0), DV_ACQ_OK);
  EXPECT_EQ(std::string(journal()), "sortie 1,0;sortie 65537,1;sortie -1,0;");

  // A library with cacqsortie but without the capture functions offers
  // nothing, and cacqsortie is never called.
  load_ok(SLOT_S, "drv_sortie_seule.so");
  EXPECT_FALSE(host.has_capture(slots, SLOT_S));
  EXPECT_FALSE(host.has_trigger_output(slots, SLOT_S));
  EXPECT_EQ(host.trigger_output(slots, SLOT_S, 0, 1), DV_ACQ_ERR_CANAL);
  EXPECT_EQ(std::string(probe<const char* (*)()>(SLOT_S, "essai_journal")()), "");
}

// The samples as they come: bound from cacqflux, offered only with the
// five capture functions; the channel is cut like the others', `first`
// and `max` pass as given.
TEST_F(HostTest, CaptureFlowOnlyWithCaptureAndChannelsCut) {
  EXPECT_FALSE(host.has_capture_flow(slots, SLOT_P)) << "no driver";
  EXPECT_EQ(host.capture_flow(slots, SLOT_P, 0, 0, nullptr, nullptr, 0), -1);
  load_ok(SLOT_A, "drv_capture.so");  // capture, no cacqflux
  EXPECT_FALSE(host.has_capture_flow(slots, SLOT_A));
  EXPECT_EQ(host.capture_flow(slots, SLOT_A, 0, 0, nullptr, nullptr, 0), -1);

  load_ok(SLOT_P, "drv_flux.so");
  ASSERT_TRUE(host.has_capture_flow(slots, SLOT_P));
  EXPECT_EQ(host.capture_flow(slots, SLOT_P, 0, 0, nullptr, nullptr, 0), -1) << "none started";
  const int32_t ch = 1;
  ASSERT_EQ(host.capture_start(slots, SLOT_P, 1, &ch, 10, 0.5, 1, DV_FRONT_AUCUN, 0, 0, 0),
            DV_ACQ_OK);
  probe<void (*)(int32_t)>(SLOT_P, "essai_arrivent")(6);
  double t[4] = {}, v[4] = {};
  EXPECT_EQ(host.capture_flow(slots, SLOT_P, 65536 + 1, 3, t, v, 2), 6);
  EXPECT_EQ(t[0], 1.5);
  EXPECT_EQ(v[0], 1003.0);
  EXPECT_EQ(v[1], 1004.0);
  EXPECT_EQ(v[2], 0.0) << "max respected";
  EXPECT_EQ(host.capture_flow(slots, SLOT_P, 0, 0, t, v, 4), -1) << "channel not captured";
}

// One library, one LoadedDriver, whichever slots name it; none for a slot
// without a driver.
TEST_F(HostTest, SlotsNamingOneFileShareOneLoadedDriver) {
  EXPECT_EQ(host.loaded_driver(slots, SLOT_P), nullptr);
  load_ok(SLOT_P, "drv_etat.so");
  load_ok(SLOT_S, "./drv_etat.so");
  const LoadedDriver* p = host.loaded_driver(slots, SLOT_P);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, host.loaded_driver(slots, SLOT_S));
  EXPECT_EQ(p->handle, slots[SLOT_P].handle);
  EXPECT_EQ(p->path, "drv_etat.so") << "the name of its first open";
  EXPECT_NE(p->functions.ead, nullptr);
  EXPECT_NE(p->functions.etat, nullptr);
  EXPECT_EQ(p->functions.calibration, nullptr);
  load_ok(SLOT_A, "drv_nan.so");
  EXPECT_EQ(host.loaded_driver(slots, SLOT_A)->functions.etat, nullptr);
}

TEST_F(HostTest, BareNameIsAFileOfTheCurrentFolder) {
  load_ok(SLOT_P, "drv_wide.so");
  load_ok(SLOT_A, "./drv_wide.so");
  load_ok(SLOT_S, std::string(HOST_TESTDRIVER_DIR) + "/drv_wide.so");
  EXPECT_EQ(slots[SLOT_P].handle, slots[SLOT_A].handle);
  EXPECT_EQ(slots[SLOT_P].handle, slots[SLOT_S].handle);
}

TEST_F(HostTest, TwoSlotsNamingOneFileShareOneLibrary) {
  load_ok(SLOT_P, "drv_state.so");
  load_ok(SLOT_A, std::string(HOST_TESTDRIVER_DIR) + "/drv_state.so");
  load_ok(SLOT_SA, "./drv_state.so");
  load_ok(SLOT_P, "drv_state.so");  // the same slot again
  EXPECT_EQ(slots[SLOT_P].handle, slots[SLOT_A].handle);
  EXPECT_EQ(slots[SLOT_P].handle, slots[SLOT_SA].handle);

  // Its set-up ran once in the whole process, and it has one state.
  const char* setups = std::getenv("DRV_STATE_SETUPS");
  ASSERT_NE(setups, nullptr);
  EXPECT_STREQ(setups, "1");
  EXPECT_EQ(host.read_channel(slots, SLOT_P, 0), 1.0);
  host.set_output(slots, 0, 4.25);
  EXPECT_EQ(host.read_channel(slots, SLOT_P, 1), 4.25);
  EXPECT_EQ(host.read_channel(slots, SLOT_A, 1), 4.25);
  host.set_output(slots, 0, -1.5);
  EXPECT_EQ(host.read_channel(slots, SLOT_A, 1), -1.5);
}

TEST_F(HostTest, SlotWithoutADriverCallsNoLibrary) {
  load_ok(SLOT_A, "drv_state.so");
  Slots other;  // a second record naming the same library, still in use
  ASSERT_NE(host.load(other, SLOT_P, "drv_state.so"), nullptr);
  ASSERT_NE(host.load(other, SLOT_SA, "drv_state.so"), nullptr);
  host.set_output(other, 0, 7.0);
  const Counter calls = probe<Counter>(SLOT_A, "essai_appels");
  ASSERT_NE(calls, nullptr);

  host.load(slots, SLOT_A, "drv_texte.so");
  slots[SLOT_P].loaded = true;                // flag without a handle
  slots[SLOT_S].handle = other[SLOT_P].handle;  // handle without the flag
  int not_ours = 0;
  slots[SLOT_SA].loaded = true;               // a handle the host never opened
  slots[SLOT_SA].handle = &not_ours;
  slots.calibration_available = true;

  const int before = calls();
  for (SlotId id : {SLOT_P, SLOT_A, SLOT_S, SLOT_SA}) {
    EXPECT_EQ(host.read_channel(slots, id, 0), kNoDriverValue) << "slot " << id;
    EXPECT_EQ(host.input_name(slots, id, 0), "") << "slot " << id;
    EXPECT_EQ(host.title(slots, id), "") << "slot " << id;
    EXPECT_TRUE(list_channels(host, slots, id).empty()) << "slot " << id;
  }
  host.set_output(slots, 0, 9.0);
  EXPECT_EQ(host.output_name(slots, 0), "");
  EXPECT_EQ(host.calibration(slots, ""), "");
  EXPECT_TRUE(slots.calibration_available) << "no driver: the flag is left alone";
  EXPECT_EQ(calls(), before);
  EXPECT_EQ(host.read_channel(other, SLOT_P, 1), 7.0) << "the output was not set";
}

TEST_F(HostTest, CalibrationFlagFollowsTheSlotPLibrary) {
  load_ok(SLOT_P, "drv_wide.so");
  EXPECT_TRUE(slots.calibration_available);
  load_ok(SLOT_A, "drv_nocalib.so");
  EXPECT_TRUE(slots.calibration_available) << "another slot leaves the flag alone";
  load_ok(SLOT_P, "drv_nocalib.so");
  EXPECT_FALSE(slots.calibration_available);
  load_ok(SLOT_S, "drv_wide.so");
  EXPECT_FALSE(slots.calibration_available) << "another slot leaves the flag alone";
  load_ok(SLOT_P, "drv_null.so");
  EXPECT_TRUE(slots.calibration_available);
  host.load(slots, SLOT_P, "drv_texte.so");
  EXPECT_FALSE(slots.calibration_available) << "failed open";
  load_ok(SLOT_P, "drv_wide.so");
  host.load(slots, SLOT_P, "");
  EXPECT_FALSE(slots.calibration_available) << "empty name";
  load_ok(SLOT_P, "drv_nothing.so");
  EXPECT_FALSE(slots.calibration_available) << "no bound name at all";
}

TEST_F(HostTest, CalibrationCallSetsOrClearsTheFlag) {
  load_ok(SLOT_P, "drv_wide.so");
  slots.calibration_available = false;
  EXPECT_EQ(host.calibration(slots, "é𝄞x"), "calib:é𝄞x");
  EXPECT_TRUE(slots.calibration_available);
  EXPECT_EQ(host.calibration(slots, ""), "calib:");

  load_ok(SLOT_P, "drv_nocalib.so");
  const Counter plain_calls = probe<Counter>(SLOT_P, "essai_appels");
  ASSERT_NE(plain_calls, nullptr);
  slots.calibration_available = true;
  EXPECT_EQ(host.calibration(slots, "x"), "");
  EXPECT_FALSE(slots.calibration_available);
  EXPECT_EQ(plain_calls(), 0) << "the plain and std forms are never bound";
}

TEST_F(HostTest, CalibrationResultIsSixteenBitWhateverTheTag) {
  load_ok(SLOT_P, "drv_utf8_accents.so");
  ASSERT_EQ(slots[SLOT_P].encoding, ENCODING_UTF8);
  EXPECT_EQ(host.calibration(slots, ""), "étalonné 𝄞");
  load_ok(SLOT_P, "ansi_dir/drv_utf8_accents.so");
  ASSERT_EQ(slots[SLOT_P].encoding, ENCODING_LATIN1);
  EXPECT_EQ(host.calibration(slots, ""), "étalonné 𝄞");
}

enum Op { INPUT, OUTPUT, TITLE };

TEST_F(HostTest, TextsAreDecodedByTheSlotTag) {
  struct Row {
    const char* path;
    SlotId slot;
    Op op;
    int32_t channel;
    const char* want;
  } rows[] = {
      // 16-bit texts, with a character above U+FFFF as a surrogate pair.
      {"drv_wide.so", SLOT_P, INPUT, 0, "V0"},
      {"drv_wide.so", SLOT_S, TITLE, 0, "Pilote d'essai é € 𝄞"},
      {"drv_wide.so", SLOT_SA, OUTPUT, 0, "sortie é"},
      {"drv_wide.so", SLOT_SA, TITLE, 0, "Pilote d'essai é € 𝄞"},
      // UTF-8 texts under each slot's marker.
      {"drv_utf8_accents.so", SLOT_P, INPUT, 0, "entrée é"},
      {"drv_utf8_accents.so", SLOT_P, INPUT, 1, "Ω𝄞"},
      {"drv_utf8_accents.so", SLOT_P, TITLE, 0, "Pilote UTF-8 à 𝄞"},
      {"drv_utf8_accents.so", SLOT_P, INPUT, 5, "a\uFFFD(b\uFFFD"},  // malformed bytes
      {"drv_UTF8_accents.so", SLOT_A, INPUT, 0, "entrée é"},
      {"drv_UTF8_accents.so", SLOT_SA, OUTPUT, 0, "sortie façade"},
      // UTF-8 bytes read as 16-bit units: pairs of bytes become unrelated
      // characters (65 6E | 74 72 | C3 A9 | 65 20 | C3 A9).
      {"drv_utf8_accents.so", SLOT_S, INPUT, 0, "\u6E65\u7274\uA9C3\u2065\uA9C3"},
      // UTF-8 bytes read as Latin-1.
      {"ansi_dir/drv_utf8_accents.so", SLOT_P, INPUT, 0, "entrÃ©e Ã©"},
      // 16-bit texts read as 8-bit: each ends after its first character.
      {"ansi_dir/drv_wide.so", SLOT_P, INPUT, 0, "V"},
      {"ansi_dir/drv_wide.so", SLOT_A, TITLE, 0, "P"},
      {"ansi_dir/drv_wide.so", SLOT_SA, OUTPUT, 0, "s"},
      {"drv_utf8_onechar.so", SLOT_P, INPUT, 0, "é"},
  };
  for (const Row& r : rows) {
    Slots fresh;
    ASSERT_NE(host.load(fresh, r.slot, r.path), nullptr) << r.path;
    std::string got;
    switch (r.op) {
      case INPUT: got = host.input_name(fresh, r.slot, r.channel); break;
      case OUTPUT: got = host.output_name(fresh, r.channel); break;
      case TITLE: got = host.title(fresh, r.slot); break;
    }
    EXPECT_EQ(got, r.want) << r.path << " slot " << r.slot << " op " << r.op << " channel "
                           << r.channel;
  }
}

TEST_F(HostTest, ChannelListStopsBeforeTheFirstShortName) {
  using Names = std::vector<std::string>;
  struct Row {
    const char* path;
    SlotId slot;
    Names want;
  } rows[] = {
      {"drv_wide.so", SLOT_P, {"V0", "V1"}},  // V0, V1, T, V3: T ends it
      {"drv_wide.so", SLOT_SA, {"sortie é", "S1"}},
      {"ansi_dir/drv_wide.so", SLOT_P, {}},   // 16-bit names read as 8-bit
      {"ansi_dir/drv_wide.so", SLOT_SA, {}},
      {"drv_utf8_onechar.so", SLOT_P, {}},    // "é": two bytes, one character
      {"drv_utf8_accents.so", SLOT_P, {"entrée é", "Ω𝄞"}},
      {"drv_null.so", SLOT_P, {}},
      {"drv_null.so", SLOT_SA, {}},
      {"drv_nothing.so", SLOT_A, {}},
      {"drv_nan.so", SLOT_SA, {}},            // lacks cnsad
      {"drv_nocalib.so", SLOT_S, {"N0"}},
  };
  for (const Row& r : rows) {
    Slots fresh;
    ASSERT_NE(host.load(fresh, r.slot, r.path), nullptr) << r.path;
    EXPECT_EQ(list_channels(host, fresh, r.slot), r.want) << r.path << " slot " << r.slot;
  }
}

TEST_F(HostTest, ChannelListAsksForAtMostTheCap) {
  for (SlotId id : {SLOT_P, SLOT_SA}) {
    Slots fresh;
    ASSERT_NE(host.load(fresh, id, "drv_ab.so"), nullptr);
    const Counter names = reinterpret_cast<Counter>(dlsym(fresh[id].handle, "essai_noms"));
    ASSERT_NE(names, nullptr);
    const int before = names();
    const std::vector<std::string> got = list_channels(host, fresh, id);
    EXPECT_EQ(got.size(), size_t(kMaxListedChannels)) << "slot " << id;
    EXPECT_EQ(names() - before, kMaxListedChannels) << "slot " << id;
    EXPECT_EQ(got.back(), "AB");
  }
}

TEST_F(HostTest, ChannelNumberPassesAsItsLowSixteenBits) {
  load_ok(SLOT_P, "drv_wide.so");
  load_ok(SLOT_SA, "drv_wide.so");
  const struct {
    int32_t channel;
    double driver_sees;
  } rows[] = {
      {0, 0}, {5, 5}, {65535, 65535}, {65536, 0}, {65538, 2}, {70000, 4464},
      {-1, 65535}, {-65536, 0}, {INT32_MIN, 0}, {INT32_MAX, 65535},
  };
  using LastChannel = int32_t (*)();
  using LastValue = double (*)();
  const auto last_channel = probe<LastChannel>(SLOT_SA, "essai_sortie_canal");
  const auto last_value = probe<LastValue>(SLOT_SA, "essai_sortie_valeur");
  ASSERT_NE(last_channel, nullptr);
  ASSERT_NE(last_value, nullptr);
  for (const auto& r : rows) {
    EXPECT_EQ(host.read_channel(slots, SLOT_P, r.channel), r.driver_sees) << r.channel;
    host.set_output(slots, r.channel, r.channel * 0.5);
    EXPECT_EQ(last_channel(), r.driver_sees) << r.channel;
    EXPECT_EQ(last_value(), r.channel * 0.5) << r.channel;
  }
  EXPECT_EQ(host.input_name(slots, SLOT_P, 65538), "T");
  EXPECT_EQ(host.output_name(slots, 65537), "S1");
}

TEST_F(HostTest, ValuesThatAreNotMeasurementsPassThroughUnchanged) {
  load_ok(SLOT_S, "drv_nan.so");
  const uint64_t nan_bits = 0x7FF8000000001234ull;
  double nan_payload;
  std::memcpy(&nan_payload, &nan_bits, sizeof nan_payload);
  const double want[] = {nan_payload,
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(),
                         -0.0,
                         std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::denorm_min()};
  for (int ch = 0; ch < 6; ++ch) {
    const double got = host.read_channel(slots, SLOT_S, ch);
    uint64_t got_bits, want_bits;
    std::memcpy(&got_bits, &got, sizeof got);
    std::memcpy(&want_bits, &want[ch], sizeof want_bits);
    EXPECT_EQ(got_bits, want_bits) << "channel " << ch;
  }
}

TEST_F(HostTest, MissingNamesAreNeverCalled) {
  for (SlotId id : {SLOT_P, SLOT_A, SLOT_S, SLOT_SA}) load_ok(id, "drv_nothing.so");
  const Counter calls = probe<Counter>(SLOT_P, "essai_appels");
  ASSERT_NE(calls, nullptr);
  for (SlotId id : {SLOT_P, SLOT_A, SLOT_S, SLOT_SA}) {
    EXPECT_TRUE(slots[id].loaded) << "a library without the names is still accepted";
    EXPECT_EQ(host.read_channel(slots, id, 0), kNoDriverValue) << "slot " << id;
    EXPECT_EQ(host.input_name(slots, id, 0), "") << "slot " << id;
    EXPECT_EQ(host.title(slots, id), "") << "slot " << id;
  }
  host.set_output(slots, 0, 1.0);
  EXPECT_EQ(host.output_name(slots, 0), "");
  EXPECT_EQ(host.calibration(slots, "x"), "");
  EXPECT_FALSE(slots.calibration_available);
  EXPECT_EQ(calls(), 0);

  // Libraries that lack only some names answer the others.
  load_ok(SLOT_A, "drv_long.so");  // no cead
  EXPECT_EQ(host.read_channel(slots, SLOT_A, 0), kNoDriverValue);
  load_ok(SLOT_SA, "drv_nan.so");  // no csad, no cnsad
  host.set_output(slots, 0, 1.0);
  EXPECT_EQ(host.output_name(slots, 0), "");
  EXPECT_EQ(host.title(slots, SLOT_SA), "valeurs spéciales");
}

TEST_F(HostTest, NullTextsAreEmpty) {
  for (SlotId id : {SLOT_P, SLOT_A, SLOT_S, SLOT_SA}) load_ok(id, "drv_null.so");
  for (SlotId id : {SLOT_P, SLOT_A, SLOT_S, SLOT_SA}) {
    EXPECT_EQ(host.input_name(slots, id, 0), "") << "slot " << id;
    EXPECT_EQ(host.title(slots, id), "") << "slot " << id;
  }
  EXPECT_EQ(host.output_name(slots, 0), "");
  EXPECT_EQ(host.read_channel(slots, SLOT_P, 0), 2.0);
  EXPECT_EQ(host.calibration(slots, ""), "");
  EXPECT_TRUE(slots.calibration_available) << "the name exists; only its text is null";
}

TEST_F(HostTest, TextsWithoutAnEndAreCutAtTheLimit) {
  load_ok(SLOT_P, "drv_long.so");
  load_ok(SLOT_A, "ansi_dir/drv_long.so");
  const size_t units = kMaxDriverTextBytes / 2;
  std::string want16;
  for (size_t i = 0; i < units; ++i) want16 += "\u6161";  // bytes "aa" as one unit
  EXPECT_EQ(host.title(slots, SLOT_P), want16);
  EXPECT_EQ(host.title(slots, SLOT_A), std::string(kMaxDriverTextBytes, 'a'));
  EXPECT_EQ(host.input_name(slots, SLOT_A, 0), std::string(kMaxDriverTextBytes, 'b'));
}

TEST(DecodeDriverText, EachTagAndTheLimit) {
  EXPECT_EQ(decode_driver_text(nullptr, ENCODING_UTF16), "");
  EXPECT_EQ(decode_driver_text(nullptr, ENCODING_UTF8), "");
  EXPECT_EQ(decode_driver_text(nullptr, ENCODING_LATIN1), "");

  // One buffer under every tag; tags other than 2 and 9 read Latin-1.
  const char bytes[] = "\xC3\xA9t\xE9\0\0\0";
  struct Row {
    int32_t tag;
    const char* want;
  } rows[] = {
      {ENCODING_UTF8, "ét\uFFFD"},
      {ENCODING_LATIN1, "Ã©té"},
      {0, "Ã©té"},
      {7, "Ã©té"},
      {ENCODING_UTF16, "\uA9C3\uE974"},
  };
  for (const Row& r : rows) EXPECT_EQ(decode_driver_text(bytes, r.tag), r.want) << "tag " << r.tag;

  // UTF-16 surrogates: a pair is one character, a lone one U+FFFD.
  const uint16_t wide[] = {0x61, 0xD834, 0xDD1E, 0xDC00, 0x62, 0};
  EXPECT_EQ(decode_driver_text(wide, ENCODING_UTF16), "a𝄞\uFFFDb");

  // A UTF-8 sequence cut by the limit becomes U+FFFD; nothing past the
  // limit is read.
  std::vector<char> longer(kMaxDriverTextBytes + 8, 'a');
  longer[kMaxDriverTextBytes - 1] = '\xC3';
  longer[kMaxDriverTextBytes] = '\xA9';
  EXPECT_EQ(decode_driver_text(longer.data(), ENCODING_UTF8),
            std::string(kMaxDriverTextBytes - 1, 'a') + "\uFFFD");
  // A text that ends exactly at the limit is whole.
  std::vector<char> exact(kMaxDriverTextBytes + 1, 'c');
  exact[kMaxDriverTextBytes] = 0;
  EXPECT_EQ(decode_driver_text(exact.data(), ENCODING_LATIN1).size(), kMaxDriverTextBytes);
}

}  // namespace
}  // namespace dravilo
