#pragma once
// System-wide hot keys on an X11 display: passive key grabs on the root
// window through xcb. Each combination is grabbed with every state of the
// NumLock and CapsLock modifiers, so that it works whichever lock is on.
// Key repeat is made detectable (XKB), so a held key gives one press, more
// presses while it repeats, and one release when it goes up.
//
// Single-threaded: the owner watches fd() and calls Dispatch when it is
// readable (the GUI thread).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace telvano {

class X11HotKeys {
 public:
  // Connects to `display` (null: $DISPLAY); null when no X11 display is
  // reachable.
  static std::unique_ptr<X11HotKeys> Connect(const char* display = nullptr);
  ~X11HotKeys();
  X11HotKeys(const X11HotKeys&) = delete;
  X11HotKeys& operator=(const X11HotKeys&) = delete;

  enum class GrabResult {
    kGrabbed,
    kTaken,  // another client holds the combination
    kNoKey,  // the code names no key of this keyboard
  };
  // Grabs hot-key code `code` (virtual key, Alt/Ctrl/Shift bits) as `id`,
  // replacing what `id` had.
  GrabResult Grab(int id, uint32_t code);
  void Ungrab(int id);

  int fd() const;
  // Handles the events waiting: onPress for a press and every repeat,
  // onRelease when the key goes up.
  void Dispatch();
  std::function<void(int id)> onPress;
  std::function<void(int id)> onRelease;

  // Repeats are reported without releases (the server agreed).
  bool detectableRepeat() const { return detectableRepeat_; }

 private:
  struct Grabbed {
    std::vector<uint8_t> keycodes;
    uint16_t modifiers = 0;
  };
  X11HotKeys(xcb_connection_t* connection, uint32_t root);
  void UngrabAll(const Grabbed& g, size_t variants);
  std::vector<uint16_t> LockVariants() const;
  int Match(uint8_t keycode, uint16_t state) const;

  xcb_connection_t* connection_;
  uint32_t root_;
  _XCBKeySymbols* symbols_ = nullptr;
  uint16_t numLockMask_ = 0;
  bool detectableRepeat_ = false;
  std::map<int, Grabbed> grabs_;
  // The key held now (its id and keycode), for the release.
  int heldId_ = -1;
  uint8_t heldKeycode_ = 0;
};

}  // namespace telvano
