#pragma once
// The numbered timers of the GUI thread (the main window's timers). Several
// parts of the phone arm and kill the same identifier, so every one of
// them is defined here. Timers of one line (the intercom idle timer) use
// the address of their record as identifier instead, which never equals
// one of these.

#include <cstdint>

namespace telvano {

// The status bar shows its next information line.
inline constexpr uintptr_t kStatusBarTimer = 1;
// Re-creating the Lines waits for every line to be idle.
inline constexpr uintptr_t kRestartLinesTimer = 2;
// One flash step of the ringing and held line buttons.
inline constexpr uintptr_t kFlashTimer = 3;
// The first-start steps, run once the loop runs.
inline constexpr uintptr_t kFirstStartTimer = 4;
// The calling tone again while a dialled call has not connected.
inline constexpr uintptr_t kCallingToneTimer = 5;
// Dials the digits typed on the USB handset.
inline constexpr uintptr_t kHandsetDialTimer = 6;
// The hint to click "Dial" while a transfer target is typed.
inline constexpr uintptr_t kTransferHintTimer = 7;
// Repaints the line status panel (call timers).
inline constexpr uintptr_t kLineStatusTimer = 8;
// Ends the hot-key intercom once the key is no longer repeated.
inline constexpr uintptr_t kHotKeyIntercomTimer = 10;
// Alternates the conference button's images while the conference is paused.
inline constexpr uintptr_t kConferencePausedTimer = 11;
// The hint to click "Dial" while a conference member's number is typed.
inline constexpr uintptr_t kConferenceHintTimer = 12;

}  // namespace telvano
