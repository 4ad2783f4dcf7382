// Line speeds that have no termios constant (250000 baud): set and read
// through Linux's arbitrary-speed interface (termios2, BOTHER). Kept apart
// because its kernel header cannot be included with <termios.h>.
#pragma once

namespace dravilo::serial {

// Sets both directions of terminal `fd` to `baud` exactly; false when the
// system refuses it.
bool set_custom_speed(int fd, int baud);
// The speed of `fd` when it was set that way (a custom speed), else 0.
long custom_speed(int fd);

}  // namespace dravilo::serial
