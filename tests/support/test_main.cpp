// GoogleTest main shared by every unit test program. It runs the tests under
// the locale of the environment, as the program itself does, and refuses to
// run when a locale that the test was registered for is not installed, so
// that a "French" run never silently tests the C locale.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const char* wanted = std::getenv("DRAVILO_REQUIRE_LOCALE");
  const char* got = std::setlocale(LC_ALL, "");
  if (wanted && *wanted && std::strcmp(wanted, "C") != 0 &&
      (!got || std::strncmp(got, wanted, 5) != 0)) {
    std::fprintf(stderr, "locale %s is not installed (run scripts/setup.sh)\n", wanted);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
