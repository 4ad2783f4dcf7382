// The three values that differ between the Linux and the Windows variant of
// the program, chosen when it is built. The Linux values are in force on
// this build.
#pragma once

namespace dravilo {

#if defined(_WIN32)
constexpr int kPlatformSelector = 1;           // std-prefixed driver names, stdcall
constexpr const char* kDriverPattern = "*.dll";
constexpr const char* kHelpProgram = "brovik.exe";
#else
constexpr int kPlatformSelector = 2;           // c-prefixed driver names, cdecl
constexpr const char* kDriverPattern = "*.so";
constexpr const char* kHelpProgram = "firefox";
#endif

}  // namespace dravilo
