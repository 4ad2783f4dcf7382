// Arbitrary line speeds (see custom_speed.h).
#include "drivers/serial/custom_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace dravilo::serial {

bool set_custom_speed(int fd, int baud) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // The input speed has its own bits, IBSHIFT above the output ones. Both fields are cleared
  // first, or BOTHER would mix with the old speed code.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  return ioctl(fd, TCSETS2, &t) == 0;
}

long custom_speed(int fd) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  // A standard speed gives 0, just as a failed ioctl does.
  if ((t.c_cflag & CBAUD) != BOTHER) return 0;
  return static_cast<long>(t.c_ospeed);
}

}  // namespace dravilo::serial
