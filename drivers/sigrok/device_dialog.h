// Choosing the device when the sigrok driver loads: the modal dialog (a
// sigrok driver, an optional connection, "Chercher" to scan, the devices
// found), and where the choice comes from without one.
#pragma once

#include <string>

namespace dravilo::sigrok {

// The device string the driver opens (see Bridge::open), chosen in this
// order: the environment variable DRAVILO_SIGROK_DEVICE when set (scripts,
// tests); else the dialog, proposing the last choice; "" when the dialog
// is closed without a choice or no display can be opened.
std::string choose_device();

// The last choice, kept in $XDG_CONFIG_HOME/dravilo/sigrok-device (or
// ~/.config/...); "demo" when there is none.
std::string last_device();
void remember_device(const std::string& device);

}  // namespace dravilo::sigrok
