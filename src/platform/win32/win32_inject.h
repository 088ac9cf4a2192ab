// Pressing keys on Win32: SendInput.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/keys.h"
#include "platform/win32/win32_util.h"

namespace zestrel::platform::win32 {

class Win32KeyInjector final : public KeyInjector {
 public:
  using KeyInjector::tap;
  Status tap(KeyCode key, bool shift) override;

  // Windows drops injected input aimed at a program of a higher integrity level (one run as
  // administrator) without a word: SendInput still reports success. After a tap the injector looks
  // at the program that got it, and the first time it outranks this one, tells the user through
  // this (a tray notice). Main thread.
  void set_blocked_notice(std::function<void()> notice) { blocked_notice_ = std::move(notice); }

 private:
  std::function<void()> blocked_notice_;
  bool told_ = false;
};

// The integrity level (SECURITY_MANDATORY_*_RID) of a process's token; nullopt when it cannot be
// read (a protected process, or no process).
std::optional<DWORD> integrity_level(HANDLE process);
// Whether the foreground window's process runs at a higher integrity level than this one (its
// keys are then out of our reach). False when either level is unknown.
bool foreground_outranks_us();

// The records of one tap, for a single SendInput call: key down, then key up; with shift, Shift
// down before them and Shift up after them. The keys of the cursor block (arrows, Page Up/Down,
// Home, End, Insert, Delete) carry the extended-key flag, the others none; nothing else is set.
std::vector<INPUT> build_tap_inputs(WORD virtual_key, bool shift);

}  // namespace zestrel::platform::win32
