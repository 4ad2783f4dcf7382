// Test helper: a driver library opened with dlopen and called by its
// exported names, as the host does, with its texts decoded to UTF-8.
//
// Every call goes through the convention of the name's kind: on 32-bit x86
// the plain and std names are stdcall (the callee pops its arguments) and
// the c names cdecl; calling one through the other's type leaves the stack
// pointer off by the arguments' size. Elsewhere both are the platform's one
// convention. drvtest::symbol<F>(handle, name) gives a typed callable for
// any handle; LoadedDriver::fn<F>(name) is the same for a loaded library.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/textconv.h"
#include "dravilo_driver.h"

namespace drvtest {

// The operations of the interface, the part of a name after its prefix.
inline const std::set<std::string>& operation_names() {
  static const std::set<std::string> ops = {
      "ea", "eb", "sa", "sb", "rsa", "rsb", "nea", "neb", "nsa", "nsb",
      "ead", "sad", "rsad", "nead", "nsad",
      "eadouble", "ebdouble", "neadouble", "nebdouble", "nsadouble", "nsbdouble",
      "rsadouble", "rsbdouble", "sadouble", "sbdouble",
      "titre", "detail", "calibration"};
  return ops;
}

// The link state and block capture operations (the output at the
// trigger, acqsortie, included), exported under the same three kinds of
// name but not part of the family above.
inline const std::set<std::string>& capture_operation_names() {
  static const std::set<std::string> ops = {"etat",    "acqlim",   "acqdebut", "acqetat",
                                            "acqlire", "acqarret", "acqsortie"};
  return ops;
}

// True for an operation of the interface: of the family or of capture.
inline bool is_operation(const std::string& op) {
  return operation_names().count(op) > 0 || capture_operation_names().count(op) > 0;
}

// True for the c names (cdecl), false for the plain and std ones
// (stdcall). "calibration" is a plain name; "ccalibration" its c name.
inline bool is_c_name(const std::string& name) {
  return name.size() > 1 && name[0] == 'c' && is_operation(name.substr(1));
}

// True when `name` is a name of the interface of any kind, so that its
// convention is known.
inline bool is_interface_name(const std::string& name) {
  if (is_operation(name)) return true;
  if (name.compare(0, 3, "std") == 0 && is_operation(name.substr(3))) return true;
  return is_c_name(name);
}

template <typename F>
class DriverFn;

// An exported function called with the convention of its name's kind.
// Converts to false when the name is missing.
template <typename R, typename... A>
class DriverFn<R (*)(A...)> {
  typedef R DV_STDCALL StdcallFn(A...);
  typedef R DV_CDECL CdeclFn(A...);
  // One call per function, never inlined: GCC 12 at -O2 merges two
  // indirect calls of one function body that differ only in convention,
  // and then calls every name the same way; noipa keeps identical-code
  // folding from merging the two bodies again.
  __attribute__((noinline, noipa)) static R call_stdcall(void* p, A... a) {
    return reinterpret_cast<StdcallFn*>(p)(a...);
  }
  __attribute__((noinline, noipa)) static R call_cdecl(void* p, A... a) {
    return reinterpret_cast<CdeclFn*>(p)(a...);
  }

 public:
  DriverFn() = default;
  DriverFn(void* p, bool cdecl_call) : p_(p), cdecl_(cdecl_call) {}
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const DriverFn& f, std::nullptr_t) { return f.p_ == nullptr; }
  friend bool operator!=(const DriverFn& f, std::nullptr_t) { return f.p_ != nullptr; }
  friend std::ostream& operator<<(std::ostream& os, const DriverFn& f) { return os << f.p_; }
  R operator()(A... a) const { return cdecl_ ? call_cdecl(p_, a...) : call_stdcall(p_, a...); }

 private:
  void* p_ = nullptr;
  bool cdecl_ = true;
};

// The exported function `name` of `handle` as a callable of type F (a
// plain function pointer type, such as double (*)(int32_t)); fails the
// test when absent.
// A name outside the interface fails the test: its convention would be
// a guess, and a wrong guess on 32-bit x86 corrupts the caller's stack.
template <typename F>
DriverFn<F> symbol(void* handle, const std::string& name) {
  EXPECT_TRUE(is_interface_name(name)) << "no calling convention known for " << name;
  void* p = handle ? dlsym(handle, name.c_str()) : nullptr;
  EXPECT_NE(p, nullptr) << "missing export " << name;
  return DriverFn<F>(p, is_c_name(name));
}

inline std::string stage_path(const std::string& file) {
  return std::string(DRAVILO_STAGE_DIR) + "/" + file;
}

// One loaded library. With `private_copy` the file is first copied to a
// fresh temporary name, so that the test gets a library of its own with the
// state of a first load (the loader would otherwise hand back the copy that
// an earlier test already used).
class LoadedDriver {
 public:
  LoadedDriver(const std::string& path, bool ansi, bool private_copy) : ansi_(ansi) {
    std::string file = path;
    if (private_copy) {
      char dir[] = "/tmp/drvtestXXXXXX";
      if (!mkdtemp(dir)) return;
      dir_ = dir;
      file = dir_ + "/" + path.substr(path.rfind('/') + 1);
      std::error_code ec;
      std::filesystem::copy_file(path, file, ec);
    }
    handle_ = dlopen(file.c_str(), private_copy ? RTLD_NOW | RTLD_LOCAL : RTLD_LAZY | RTLD_GLOBAL);
    if (!handle_) error_ = dlerror();
  }
  ~LoadedDriver() {
    if (handle_ && !dir_.empty()) dlclose(handle_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  bool ok() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  bool ansi() const { return ansi_; }

  // The exported function `name`, typed as F and called with the
  // convention of its kind; fails the test when absent.
  template <typename F>
  DriverFn<F> fn(const std::string& name) {
    return symbol<F>(handle_, name);
  }
  void* handle() const { return handle_; }

  // A returned text, decoded by the build's encoding.
  std::string decode(const void* text) const {
    if (!text) return "<null>";
    if (ansi_) return dravilo::latin1_to_utf8(static_cast<const char*>(text));
    std::u16string units;
    for (const uint16_t* u = static_cast<const uint16_t*>(text); *u; ++u) units.push_back(*u);
    return dravilo::utf16_to_utf8(units);
  }

  // Shorthands for the shapes of the interface.
  std::string name(const std::string& f, int32_t ch) {
    auto p = fn<const void* (*)(int32_t)>(f);
    return p ? decode(p(ch)) : "<missing>";
  }
  std::string name_d(const std::string& f, double ch) {
    auto p = fn<const void* (*)(double)>(f);
    return p ? decode(p(ch)) : "<missing>";
  }
  std::string text(const std::string& f) {
    auto p = fn<const void* (*)()>(f);
    return p ? decode(p()) : "<missing>";
  }
  int32_t call_i(const std::string& f, int32_t ch) {
    auto p = fn<int32_t (*)(int32_t)>(f);
    return p ? p(ch) : INT32_MIN;
  }
  int32_t call_ii(const std::string& f, int32_t ch, int32_t v) {
    auto p = fn<int32_t (*)(int32_t, int32_t)>(f);
    return p ? p(ch, v) : INT32_MIN;
  }
  double call_d(const std::string& f, int32_t ch) {
    auto p = fn<double (*)(int32_t)>(f);
    return p ? p(ch) : -1e300;
  }
  double call_id(const std::string& f, int32_t ch, double v) {
    auto p = fn<double (*)(int32_t, double)>(f);
    return p ? p(ch, v) : -1e300;
  }
  double call_x(const std::string& f, double ch) {
    auto p = fn<double (*)(double)>(f);
    return p ? p(ch) : -1e300;
  }
  double call_xx(const std::string& f, double ch, double v) {
    auto p = fn<double (*)(double, double)>(f);
    return p ? p(ch, v) : -1e300;
  }

 private:
  void* handle_ = nullptr;
  bool ansi_;
  std::string dir_;
  std::string error_;
};

// The names a library exports, read with nm from its dynamic symbol table.
inline std::set<std::string> exported_names(const std::string& path) {
  std::set<std::string> names;
  std::string cmd = "nm -D --defined-only --format=posix '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    names.insert(s.substr(0, s.find(' ')));
  }
  pclose(p);
  return names;
}

// The whole family of names built from the operations: plain, std and c.
inline std::set<std::string> family_names() {
  std::set<std::string> names;
  for (const std::string& op : operation_names())
    for (const char* pre : {"", "std", "c"}) names.insert(pre + op);
  return names;
}

// The names of `ops` under each of the prefixes `kinds` ("" plain, "std",
// "c"): what a driver exporting those operations must export.
inline std::set<std::string> names_of(std::initializer_list<const char*> ops,
                                      std::initializer_list<const char*> kinds = {"", "std", "c"}) {
  std::set<std::string> names;
  for (const char* op : ops)
    for (const char* pre : kinds) names.insert(std::string(pre) + op);
  return names;
}

// One build of a driver opened once for a whole test program, as the host
// opens it (RTLD_LAZY | RTLD_GLOBAL, never closed, the other build in the
// same process).
struct SharedBuild {
  SharedBuild(const char* f, bool w) : file(f), wide(w) {}
  const char* file;
  bool wide;
  void* handle = nullptr;
  double load_seconds = -1;  // how long dlopen took; -1 before
  std::string error;         // dlerror() of a failed dlopen

  // Called with the convention of the name's kind.
  template <typename F>
  DriverFn<F> fn(const std::string& name) const {
    return symbol<F>(handle, name);
  }
  // A returned text in UTF-8, decoded by the build's encoding.
  std::string text(const void* p) const {
    if (!p) return "<null>";
    if (wide) {
      std::u16string units;
      for (const uint16_t* u = static_cast<const uint16_t*>(p); *u; ++u) units += char16_t(*u);
      return dravilo::utf16_to_utf8(units);
    }
    return dravilo::latin1_to_utf8(static_cast<const char*>(p));
  }
  std::string path() const { return stage_path(file); }
};

// A suite over the builds `Suite::libs` (an array of SharedBuild), opened
// when the suite starts unless an earlier suite did, with DISPLAY unset:
// the port dialog cannot show, so the library loads without a port, as
// after a closed dialog. Every test starts with each build open.
template <typename Suite>
class SharedBuildsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    for (SharedBuild& lib : Suite::libs) {
      if (lib.handle) continue;
      auto t0 = std::chrono::steady_clock::now();
      lib.handle = dlopen(lib.path().c_str(), RTLD_LAZY | RTLD_GLOBAL);
      lib.load_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!lib.handle) lib.error = dlerror();
    }
  }
  void SetUp() override {
    for (const SharedBuild& lib : Suite::libs)
      ASSERT_NE(lib.handle, nullptr) << lib.path() << ": " << lib.error;
  }
};

// What a serial driver loaded without a port answers through the
// functions of `prefix` ("", "std" or "c"): ead a missing value at once,
// the lost state, capture limits but no capture started, nothing to read.
// Gives the shortest interval acqlim reported for channel 1.
inline double expect_portless_capture(const SharedBuild& lib, const std::string& prefix) {
  const std::string& p = prefix;
  const std::string where = std::string(lib.file) + " " + p;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::isnan(lib.fn<double (*)(int32_t)>(p + "ead")(0))) << where;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  EXPECT_EQ(lib.fn<int32_t (*)()>(p + "etat")(), DV_ETAT_PERDU) << where;
  using LimFn = int32_t (*)(int32_t, double*, int32_t*);
  using StartFn = int32_t (*)(int32_t, const int32_t*, int32_t, double, int32_t, int32_t, double,
                              int32_t, double);
  double shortest = 0;
  int32_t most = 0;
  EXPECT_EQ(lib.fn<LimFn>(p + "acqlim")(1, &shortest, &most), DV_ACQ_OK) << where;
  EXPECT_GT(shortest, 0) << where;
  EXPECT_GT(most, 1000) << where;
  EXPECT_EQ(lib.fn<LimFn>(p + "acqlim")(0, nullptr, nullptr), DV_ACQ_ERR_CANAL) << where;
  int32_t ch = 0;
  EXPECT_EQ(lib.fn<StartFn>(p + "acqdebut")(1, &ch, 10, 0.01, 0, 0, 0, 0, 0), DV_ACQ_ERR_APPAREIL)
      << where;
  EXPECT_EQ(lib.fn<StartFn>(p + "acqdebut")(1, nullptr, 10, 0.01, 0, 0, 0, 0, 0),
            DV_ACQ_ERR_CANAL)
      << where;
  int32_t progress = -1;
  EXPECT_EQ(lib.fn<int32_t (*)(int32_t*)>(p + "acqetat")(&progress), DV_ACQ_REPOS) << where;
  EXPECT_EQ(lib.fn<int32_t (*)(int32_t, double*, double*, int32_t)>(p + "acqlire")(0, nullptr,
                                                                                 nullptr, 0),
            -1)
      << where;
  EXPECT_EQ(lib.fn<int32_t (*)()>(p + "acqarret")(), DV_ACQ_REPOS) << where;
  return shortest;
}

// One build of a driver under test, the parameter of a suite run per build.
struct DriverBuild {
  const char* path;
  bool ansi;
  friend std::ostream& operator<<(std::ostream& os, const DriverBuild& b) { return os << b.path; }
};

// A suite whose every test starts with the build's library loaded (a
// private copy of it with `private_copy`).
class DriverBuildTest : public testing::TestWithParam<DriverBuild> {
 protected:
  explicit DriverBuildTest(bool private_copy) : private_copy_(private_copy) {}
  void SetUp() override {
    drv_ = std::make_unique<LoadedDriver>(GetParam().path, GetParam().ansi, private_copy_);
    ASSERT_TRUE(drv_->ok()) << drv_->error();
  }
  LoadedDriver& d() { return *drv_; }
  bool ansi() const { return GetParam().ansi; }

 private:
  bool private_copy_;
  std::unique_ptr<LoadedDriver> drv_;
};

}  // namespace drvtest
