// The PC-system driver's system side on Windows: local time and the tick
// count for the clock readings, a message box for calibration, and binary
// output 0 opening or closing the CD tray through the media control
// interface. Texts live in a private heap created when the library is
// loaded and destroyed when it is unloaded.
#include <windows.h>
#include <mmsystem.h>

#include "dravilo_driver_export.h"
#include "platform.h"

namespace systempc {
namespace {

HANDLE text_heap = nullptr;
dv_char* texts = nullptr;
dv_char spare[kTextUnits];  // used only if the heap could not be created

// Audio-CD devices opened by the last initialisation, in drive order.
MCIDEVICEID cd_devices[26];
int cd_count = 0;
MCIDEVICEID current_cd = 0;

// Closes every media device the library has open, then opens each CD drive
// that the media control interface accepts as an audio-CD device
// (shareable, time format tracks-minutes-seconds-frames). The last one
// opened becomes the current drive.
void init_cd_service() {
  mciSendCommandA(MCI_ALL_DEVICE_ID, MCI_CLOSE, MCI_WAIT, 0);
  cd_count = 0;
  current_cd = 0;
  char drives[26 * 4 + 1] = {0};
  DWORD len = GetLogicalDriveStringsA(sizeof drives, drives);
  if (len == 0 || len > sizeof drives) return;
  for (const char* d = drives; *d && cd_count < 26; d += lstrlenA(d) + 1) {
    if (GetDriveTypeA(d) != DRIVE_CDROM) continue;  // the others are refused anyway
    char element[3] = {d[0], ':', 0};
    MCI_OPEN_PARMSA open = {};
    open.lpstrDeviceType = "cdaudio";
    open.lpstrElementName = element;
    if (mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_SHAREABLE | MCI_WAIT,
                        (DWORD_PTR)&open) != 0)
      continue;
    MCI_SET_PARMS format = {};
    format.dwTimeFormat = MCI_FORMAT_TMSF;
    mciSendCommandA(open.wDeviceID, MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT, (DWORD_PTR)&format);
    cd_devices[cd_count++] = open.wDeviceID;
    current_cd = open.wDeviceID;
  }
}

}  // namespace

LocalTime local_time() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

int64_t milliseconds() { return GetTickCount(); }

int64_t monotonic_ns() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  const int64_t f = frequency.QuadPart, c = count.QuadPart;
  return (c / f) * 1000000000 + (c % f) * 1000000000 / f;
}

// Binary output 0: v = 0 closes the tray of CD drive 1 (the second one, or
// the current drive when there are fewer than two), any other v opens it.
// Whatever the channel, the CD service is initialised again afterwards.
// Without a CD drive nothing happens.
void binary_output(dv_channel n, dv_channel v) {
  if (n == 0) {
    init_cd_service();
    if (cd_count >= 2) current_cd = cd_devices[1];
    if (current_cd != 0) {
      MCI_SET_PARMS door = {};
      mciSendCommandA(current_cd, MCI_SET, (v == 0 ? MCI_SET_DOOR_CLOSED : MCI_SET_DOOR_OPEN) | MCI_WAIT,
                      (DWORD_PTR)&door);
    }
  }
  init_cd_service();
}

// Owned by the program's window in front, whose other windows stay
// disabled until the box is closed.
void message_box(const char* title, const char* text) {
  HWND owner = GetForegroundWindow();
  DWORD pid = 0;
  if (owner) GetWindowThreadProcessId(owner, &pid);
  if (pid != GetCurrentProcessId()) owner = GetActiveWindow();
#ifdef DRAVILO_DRIVER_ANSI
  char t[kTextUnits], m[kTextUnits];
  MessageBoxA(owner, dv_text(m, kTextUnits, text), dv_text(t, kTextUnits, title), MB_OK | MB_APPLMODAL);
#else
  dv_char t[kTextUnits], m[kTextUnits];
  MessageBoxW(owner, (LPCWSTR)dv_text(m, kTextUnits, text), (LPCWSTR)dv_text(t, kTextUnits, title),
              MB_OK | MB_APPLMODAL);
#endif
}

dv_char* text_buffer() { return texts ? texts : spare; }

}  // namespace systempc

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  using namespace systempc;
  if (reason == DLL_PROCESS_ATTACH) {
    text_heap = HeapCreate(0, 0, 0);
    if (text_heap) texts = (dv_char*)HeapAlloc(text_heap, HEAP_ZERO_MEMORY, kTextUnits * sizeof(dv_char));
  } else if (reason == DLL_PROCESS_DETACH) {
    texts = nullptr;
    if (text_heap) HeapDestroy(text_heap);
    text_heap = nullptr;
  }
  return TRUE;
}
