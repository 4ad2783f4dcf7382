// abi_host: loads a driver library and calls every exported name of the
// interface's family that it has, through abi_call, which checks what a
// value check cannot see: that the callee popped its arguments exactly when
// its convention says so (stdcall for the plain and std names, cdecl for
// the c names), kept ebx, esi, edi and ebp, left the x87 stack holding one
// value for a double result and none otherwise, and kept the x87 control
// word. 32-bit x86, on Linux (dlopen) or Windows (LoadLibrary, under wine
// in CI).
//
//   abi_host [--systempc] [--skip NAME]... LIBRARY
//
// --systempc also checks the demonstration driver's values through every
// name: the clock channels, outputs read back, its Latin-1 or UTF-16
// texts and the channel-number wrap of its build. Prints one line per
// fault and a summary; exits 1 on any fault, 2 when the library does not
// load.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

extern "C" {
struct abi_probe {
  uint32_t fn;
  uint32_t nwords;
  uint32_t words[16];
  int32_t esp_delta;
  uint32_t ebx, esi, edi, ebp, eax, edx;
  uint16_t fsw, fcw;
  double st0;
  uint16_t fcw0;
};
void abi_call(abi_probe* p);
}
static_assert(offsetof(abi_probe, esp_delta) == 72, "abi_call.S offsets");
static_assert(offsetof(abi_probe, st0) == 104, "abi_call.S offsets");
static_assert(offsetof(abi_probe, fcw0) == 112, "abi_call.S offsets");

namespace {

// The shapes of the interface's functions: arguments and result.
enum class Arg { ch, dbl, text, ptr };
enum class Ret { i32, dbl, ptr };
struct Shape {
  std::vector<Arg> args;
  Ret ret;
};

const Shape kIntRead{{Arg::ch}, Ret::i32};
const Shape kIntSet{{Arg::ch, Arg::ch}, Ret::i32};
const Shape kDblRead{{Arg::ch}, Ret::dbl};
const Shape kDblSet{{Arg::ch, Arg::dbl}, Ret::dbl};
const Shape kName{{Arg::ch}, Ret::ptr};
const Shape kText{{}, Ret::ptr};
const Shape kCalibration{{Arg::text}, Ret::ptr};
const Shape kXRead{{Arg::dbl}, Ret::dbl};
const Shape kXSet{{Arg::dbl, Arg::dbl}, Ret::dbl};
const Shape kXName{{Arg::dbl}, Ret::ptr};
// Link state and block capture (pointers to the host's buffers).
const Shape kState{{}, Ret::i32};
const Shape kAcqLim{{Arg::ch, Arg::ptr, Arg::ptr}, Ret::i32};
const Shape kAcqDebut{{Arg::ch, Arg::ptr, Arg::ch, Arg::dbl, Arg::ch, Arg::ch, Arg::dbl, Arg::ch,
                       Arg::dbl},
                      Ret::i32};
const Shape kAcqEtat{{Arg::ptr}, Ret::i32};
const Shape kAcqLire{{Arg::ch, Arg::ptr, Arg::ptr, Arg::ch}, Ret::i32};

struct Op {
  const char* name;
  const Shape* shape;
};
const Op kOps[] = {
    {"ea", &kIntRead},   {"eb", &kIntRead},   {"rsa", &kIntRead},  {"rsb", &kIntRead},
    {"sa", &kIntSet},    {"sb", &kIntSet},    {"ead", &kDblRead},  {"rsad", &kDblRead},
    {"sad", &kDblSet},   {"nea", &kName},     {"neb", &kName},     {"nsa", &kName},
    {"nsb", &kName},     {"nead", &kName},    {"nsad", &kName},    {"titre", &kText},
    {"detail", &kText},  {"calibration", &kCalibration},
    {"eadouble", &kXRead}, {"ebdouble", &kXRead}, {"rsadouble", &kXRead},
    {"rsbdouble", &kXRead}, {"sadouble", &kXSet}, {"sbdouble", &kXSet},
    {"neadouble", &kXName}, {"nebdouble", &kXName}, {"nsadouble", &kXName},
    {"nsbdouble", &kXName},
    {"etat", &kState},     {"acqlim", &kAcqLim},   {"acqdebut", &kAcqDebut},
    {"acqetat", &kAcqEtat}, {"acqlire", &kAcqLire}, {"acqarret", &kState},
    {"acqsortie", &kIntSet},
};

class Library {
 public:
  explicit Library(const char* path) {
#if defined(_WIN32)
    h_ = LoadLibraryA(path);
#else
    h_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h_) std::fprintf(stderr, "%s\n", dlerror());
#endif
  }
  bool ok() const { return h_ != nullptr; }
  void* find(const std::string& name) const {
#if defined(_WIN32)
    // Windows exports carry no decoration here: the .def file names them.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(h_), name.c_str()));
#else
    return dlsym(h_, name.c_str());
#endif
  }

 private:
  void* h_ = nullptr;
};

int faults = 0;
void fault(const std::string& name, const char* what) {
  std::printf("FAULT %s: %s\n", name.c_str(), what);
  ++faults;
}

// A value as 32-bit argument words.
void push_double(std::vector<uint32_t>& w, double v) {
  uint32_t half[2];
  std::memcpy(half, &v, sizeof v);
  w.push_back(half[0]);
  w.push_back(half[1]);
}

struct Result {
  int32_t i = 0;
  double d = 0;
  const void* p = nullptr;
};

const uint16_t kCalibrationText[] = {'o', 'k', 0};
// What a pointer argument points to: room for any count or block the
// calls below ask for (their counts are small), zero to begin with.
double scratch[2][64];
int scratch_next = 0;

// Calls `name` with the given argument values (channels as integers,
// doubles as doubles) and checks the convention's rules.
Result call(void* fn, const std::string& name, const Shape& shape, const std::vector<double>& values) {
  abi_probe p{};
  scratch_next = 0;
  std::memset(scratch, 0, sizeof scratch);
  p.fn = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn));
  std::vector<uint32_t> w;
  for (size_t i = 0; i < shape.args.size(); ++i) {
    switch (shape.args[i]) {
      case Arg::ch: w.push_back(static_cast<uint32_t>(static_cast<int32_t>(values.at(i)))); break;
      case Arg::dbl: push_double(w, values.at(i)); break;
      case Arg::text:
        w.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kCalibrationText)));
        break;
      case Arg::ptr:
        w.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scratch[scratch_next++ % 2])));
        break;
    }
  }
  p.nwords = static_cast<uint32_t>(w.size());
  for (size_t i = 0; i < w.size(); ++i) p.words[i] = w[i];
  abi_call(&p);

  const bool cdecl_name = name[0] == 'c' && name != "calibration";
  const int32_t want = cdecl_name ? 0 : static_cast<int32_t>(4 * w.size());
  if (p.esp_delta != want) {
    char what[160];
    std::snprintf(what, sizeof what, "the stack pointer moved by %d bytes, not %d (%s)",
                  p.esp_delta, want, cdecl_name ? "cdecl: the caller pops" : "stdcall: the callee pops");
    fault(name, what);
  }
  if (p.ebx != 0x5a5a1111 || p.esi != 0x5a5a2222 || p.edi != 0x5a5a3333 || p.ebp != 0x5a5a4444)
    fault(name, "a callee-saved register (ebx, esi, edi, ebp) changed");
  const int top = (p.fsw >> 11) & 7;
  const int depth = top == 0 ? 0 : 8 - top;
  if (shape.ret == Ret::dbl && depth != 1) fault(name, "a double result must leave one x87 value");
  if (shape.ret != Ret::dbl && depth != 0) fault(name, "the x87 stack is not empty on return");
  if (p.fcw != p.fcw0) fault(name, "the x87 control word changed");
  Result r;
  r.i = static_cast<int32_t>(p.eax);
  r.d = p.st0;
  r.p = reinterpret_cast<const void*>(static_cast<uintptr_t>(p.eax));
  return r;
}

// A returned text as UTF-8 (Latin-1 bytes or UTF-16 units).
std::string text(const void* p, bool wide) {
  std::string out;
  if (!p) return "<null>";
  auto put = [&](unsigned c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  if (wide) {
    for (const uint16_t* u = static_cast<const uint16_t*>(p); *u; ++u) put(*u);
  } else {
    for (const unsigned char* c = static_cast<const unsigned char*>(p); *c; ++c) put(*c);
  }
  return out;
}

void expect(bool ok, const std::string& name, const std::string& what) {
  if (!ok) fault(name, what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool systempc = false;
  std::set<std::string> skip;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--systempc") systempc = true;
    else if (a == "--skip" && i + 1 < argc) skip.insert(argv[++i]);
    else path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "usage: abi_host [--systempc] [--skip NAME]... LIBRARY\n");
    return 2;
  }
  Library lib(path);
  if (!lib.ok()) {
    std::fprintf(stderr, "abi_host: cannot load %s\n", path);
    return 2;
  }
  const bool wide = std::string(path).find("ansi") == std::string::npos;
  const int wrap = wide ? 65536 : 256;
  int called = 0;
  for (const Op& op : kOps) {
    for (const char* pre : {"", "std", "c"}) {
      const std::string name = pre + std::string(op.name);
      if (skip.count(name) || skip.count(op.name)) continue;
      void* fn = lib.find(name);
      if (!fn) continue;
      ++called;
      const Shape& s = *op.shape;
      // Every name once with plain arguments.
      std::vector<double> plain(s.args.size(), 0.0);
      Result r = call(fn, name, s, plain);
      if (!systempc) continue;
      const std::string o = op.name;
      if (o == "titre") expect(!text(r.p, wide).empty(), name, "an empty title");
      if (o == "nead" || o == "neadouble") {
        Result n = call(fn, name, s, {2.0});
        expect(text(n.p, wide) == "secondes dans min", name, "channel 2 is not \"secondes dans min\"");
        Result m = call(fn, name, s, {2.0 + wrap});
        expect(text(m.p, wide) == "secondes dans min", name, "the channel number does not wrap");
      }
      if (o == "ead" || o == "eadouble") {
        Result v = call(fn, name, s, {2.0});
        expect(v.d >= 0 && v.d < 60 && v.d == std::floor(v.d), name, "seconds of the minute out of 0..59");
      }
      if (o == "ea") {
        Result v = call(fn, name, s, {2.0});
        expect(int16_t(v.i) >= 0 && int16_t(v.i) < 60, name, "seconds of the minute out of 0..59");
      }
      if (o == "sad" || o == "sadouble") {
        const double v = o == "sad" ? 2.75 : -1.5;
        Result set = call(fn, name, s, {1.0, v});
        (void)set;
        void* back = lib.find(std::string(pre) + (o == "sad" ? "rsad" : "rsadouble"));
        if (back) {
          Result b = call(back, std::string(pre) + (o == "sad" ? "rsad" : "rsadouble"),
                          o == "sad" ? kDblRead : kXRead, {0.0});
          expect(b.d == v, name, "the output does not read back");
        }
      }
      // The capture limits of one channel: 10 us and 100000 samples, written
      // through the two pointers (the first and second scratch buffers).
      if (o == "acqlim") {
        Result v = call(fn, name, s, {1.0, 0.0, 0.0});
        int32_t most = 0;
        std::memcpy(&most, scratch[1], sizeof most);
        expect(v.i == 0 && scratch[0][0] == 1e-5 && most == 100000, name,
               "the limits of one channel are not 1e-5 s and 100000 samples");
      }
      if (o == "sa") {
        call(fn, name, s, {0.0, 100.0});
        void* back = lib.find(std::string(pre) + "rsa");
        if (back) {
          Result b = call(back, std::string(pre) + "rsa", kIntRead, {0.0});
          expect(int16_t(b.i) == 100, name, "the output does not read back");
        }
      }
    }
  }
  std::printf("abi_host: %s: %d names called, %d faults\n", path, called, faults);
  if (called == 0) return 1;
  return faults ? 1 : 0;
}
