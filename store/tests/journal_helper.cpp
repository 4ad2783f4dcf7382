// The journal in a process of its own, for the tests that a test process
// cannot do to itself:
//   run <folder> <times-file>      records rows at one a millisecond until
//                                  killed; the times file (shared memory)
//                                  gets the count of rows handed over and
//                                  the monotonic time of each
//   fulldisk <folder>              records into a folder that fills up
//   readonly <folder> <existing>   records into a read-only folder, empty
//                                  or (existing = 1) holding a journal
// The disk cases get a small tmpfs in a mount namespace of their own when
// the process may make one (root, or a user namespace), and otherwise a
// file-size limit (fulldisk) or a folder without write permission
// (readonly). They print key=value lines.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store/journal.h"
#include "store/tests/helper_points.h"

using namespace dravilo;

namespace {

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

RunSetup helper_setup() {
  RunSetup s;
  s.start_ms = 1766322000000;
  s.interval_s = 0.001;
  s.kind = RunKind::fast_capture;
  for (int i = 0; i < 3; ++i) {
    s.slot[i].driver_file = "drv_systempc.so";
    s.slot[i].channel = i;
    s.slot[i].channel_name = "voie " + std::to_string(i);
    s.slot[i].formula = "x";
    s.slot[i].in_use = true;
  }
  return s;
}

// A mount namespace of our own with a tmpfs on `dir`.
bool private_tmpfs(const std::string& dir, const char* options) {
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0;
}

// Each notice as its kind, its reason's name and the file it names.
void print_notices(Journal& j) {
  static const char* const kKinds[] = {"recovered", "unavailable", "failing", "working_again",
                                       "separate_file"};
  static const char* const kReasons[] = {"other",          "disk_full",      "read_only",
                                         "damaged",        "busy",           "write_error",
                                         "no_data_folder", "foreign_file",   "out_of_memory",
                                         "too_many_points", "folder_is_link",
                                         "folder_of_other_user", "not_regular_file"};
  for (const JournalNotice& n : j.take_notices())
    std::printf("notice=%s|%s|%s\n", kKinds[n.kind], kReasons[n.error.reason],
                n.error.name.c_str());
}

int run(const std::string& folder, const std::string& times_file) {
  const int fd = open(times_file.c_str(), O_RDWR);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  void* mem = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mem == MAP_FAILED) return 2;
  auto* slots = static_cast<std::atomic<uint64_t>*>(mem);
  const long capacity = long(st.st_size / 8) - 1;
  Journal j(folder);
  j.begin_run(helper_setup());
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long i = 0; i < capacity; ++i) {
    for (int list = LIST_P; list <= LIST_S; ++list)
      j.add_point(ListId(list), test::helper_point(list, i));
    slots[1 + i].store(now_ns(), std::memory_order_relaxed);
    slots[0].store(uint64_t(i + 1), std::memory_order_release);
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  return 3;  // the test kills us long before
}

// Fills the disk in the middle of a run, then frees space: the journal
// holds the points meanwhile and writes them all once it can.
int fulldisk(const std::string& folder) {
  const std::string dir = folder + "/data/dravilo";
  const bool tmpfs = private_tmpfs(folder, "size=2m");
  struct rlimit old_lim;
  if (tmpfs) {
    std::printf("method=tmpfs\n");
  } else {
    if (getrlimit(RLIMIT_FSIZE, &old_lim) != 0) return 2;
    struct rlimit lim = {2 * 1024 * 1024, old_lim.rlim_max};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    std::printf("method=rlimit\n");
  }
  Journal j(dir);
  j.begin_run(helper_setup());
  long rows = 0;
  bool full = false;
  while (rows < 400000 && !full) {
    for (long i = rows; i < rows + 1000; ++i)
      for (int list = LIST_P; list <= LIST_S; ++list)
        j.add_point(ListId(list), test::helper_point(list, i));
    rows += 1000;
    full = !j.flush(3000);
  }
  std::printf("rows_when_full=%ld\navailable=%d\n", rows, j.available() ? 1 : 0);
  // Measuring goes on while the disk is full: the points wait in memory.
  for (long i = rows; i < rows + 1000; ++i)
    for (int list = LIST_P; list <= LIST_S; ++list)
      j.add_point(ListId(list), test::helper_point(list, i));
  rows += 1000;
  print_notices(j);
  print_notices(j);  // a notice comes once
  // Space again.
  if (tmpfs) {
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, "size=64m") != 0) return 2;
  } else if (setrlimit(RLIMIT_FSIZE, &old_lim) != 0) {
    return 2;
  }
  std::printf("flush_after=%d\n", j.flush(20000) ? 1 : 0);
  print_notices(j);
  j.end_run();
  std::printf("closed=%d\n", j.close(5000) ? 1 : 0);
  Journal reader(dir);
  const auto runs = reader.list_runs();
  std::printf("rows=%ld\nstored=%lld\n", rows,
              runs.empty() ? -1LL : (long long)runs.front().points);
  RunData back;
  if (!runs.empty() && reader.load_run(runs.front().id, back)) {
    bool same = back.lists[LIST_S].size() == size_t(rows);
    for (long i = 0; same && i < rows; i += 997) {
      const Point want = test::helper_point(LIST_S, i), got = back.lists[LIST_S][size_t(i)];
      same = std::memcmp(&want, &got, sizeof want) == 0;
    }
    std::printf("same=%d\n", same ? 1 : 0);
  }
  return 0;
}

int readonly(const std::string& folder, bool existing) {
  const std::string dir = folder + "/dravilo";
  const bool ns = geteuid() == 0 && private_tmpfs(folder, "size=1m");
  if (existing) {
    Journal before(dir);
    RunData r;
    r.setup = helper_setup();
    for (long i = 0; i < 10; ++i) r.lists[LIST_P].push_back(test::helper_point(LIST_P, i));
    before.record_run(r);
    if (!before.close(5000)) return 2;
  } else if (!ns) {
    mkdir(dir.c_str(), 0700);  // an empty journal folder, made read-only below
  }
  if (ns) {
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 2;
    std::printf("method=tmpfs-ro\n");
  } else {
    if (chmod(dir.c_str(), 0555) != 0) return 2;
    std::printf("method=chmod\n");
  }
  Journal j(existing ? dir : dir + "/sub");
  j.begin_run(helper_setup());
  for (long i = 0; i < 100; ++i) j.add_point(LIST_P, test::helper_point(LIST_P, i));
  std::printf("flush=%d\n", j.flush(5000) ? 1 : 0);
  std::printf("available=%d\n", j.available() ? 1 : 0);
  print_notices(j);
  std::printf("closed=%d\n", j.close(5000) ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "run") == 0) return run(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "fulldisk") == 0) return fulldisk(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "readonly") == 0)
    return readonly(argv[2], std::strcmp(argv[3], "1") == 0);
  std::fprintf(stderr, "usage: store_journal_helper run|fulldisk|readonly ...\n");
  return 2;
}
