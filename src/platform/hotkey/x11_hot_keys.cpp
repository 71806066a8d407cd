#include "platform/hotkey/x11_hot_keys.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

#include "platform/hotkey/virtual_keys.h"

namespace telvano {

namespace {

constexpr uint16_t kLockMask = XCB_MOD_MASK_LOCK;
// The modifiers a combination is told apart by; the lock modifiers are not.
constexpr uint16_t kSignificant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr uint32_t kNumLockKeysym = 0xff7f;

bool EnableDetectableRepeat(xcb_connection_t* c) {
  xcb_xkb_use_extension_reply_t* use =
      xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
  if (!use) return false;
  const bool supported = use->supported;
  std::free(use);
  if (!supported) return false;
  const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  xcb_xkb_per_client_flags_reply_t* flags = xcb_xkb_per_client_flags_reply(
      c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
  if (!flags) return false;
  const bool on = (flags->value & flag) != 0;
  std::free(flags);
  return on;
}

}  // namespace

std::unique_ptr<X11HotKeys> X11HotKeys::Connect(const char* display) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display, &screenNumber);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<X11HotKeys>(new X11HotKeys(c, it.data->root));
}

X11HotKeys::X11HotKeys(xcb_connection_t* connection, uint32_t root) : connection_(connection), root_(root) {
  symbols_ = xcb_key_symbols_alloc(connection_);
  detectableRepeat_ = EnableDetectableRepeat(connection_);
  // Which modifier NumLock is on this keyboard (usually Mod2).
  xcb_keycode_t* numLock = xcb_key_symbols_get_keycode(symbols_, kNumLockKeysym);
  xcb_get_modifier_mapping_reply_t* map =
      xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
  if (numLock && map) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map);
    const int perModifier = map->keycodes_per_modifier;
    for (int m = 0; m < 8; ++m)
      for (int k = 0; k < perModifier; ++k)
        for (const xcb_keycode_t* n = numLock; *n != XCB_NO_SYMBOL; ++n)
          if (codes[m * perModifier + k] == *n) numLockMask_ = static_cast<uint16_t>(1u << m);
  }
  std::free(map);
  std::free(numLock);
}

X11HotKeys::~X11HotKeys() {
  for (const auto& [id, g] : grabs_) UngrabAll(g, LockVariants().size());
  xcb_flush(connection_);
  if (symbols_) xcb_key_symbols_free(symbols_);
  xcb_disconnect(connection_);
}

int X11HotKeys::fd() const { return xcb_get_file_descriptor(connection_); }

std::vector<uint16_t> X11HotKeys::LockVariants() const {
  std::vector<uint16_t> v{0, kLockMask};
  if (numLockMask_) {
    v.push_back(numLockMask_);
    v.push_back(static_cast<uint16_t>(numLockMask_ | kLockMask));
  }
  return v;
}

// Undoes the grabs of `g` for its first `variants` lock states.
void X11HotKeys::UngrabAll(const Grabbed& g, size_t variants) {
  const std::vector<uint16_t> locks = LockVariants();
  for (uint8_t keycode : g.keycodes)
    for (size_t i = 0; i < variants && i < locks.size(); ++i)
      xcb_ungrab_key(connection_, keycode, root_, static_cast<uint16_t>(g.modifiers | locks[i]));
}

X11HotKeys::GrabResult X11HotKeys::Grab(int id, uint32_t code) {
  Ungrab(id);
  const uint32_t keysym = KeysymOfVirtualKey(code);
  if (!keysym || !symbols_) return GrabResult::kNoKey;
  Grabbed g;
  g.modifiers = X11ModifiersOfHotKey(code);
  xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols_, keysym);
  if (keycodes) {
    for (const xcb_keycode_t* k = keycodes; *k != XCB_NO_SYMBOL; ++k) g.keycodes.push_back(*k);
    std::free(keycodes);
  }
  if (g.keycodes.empty()) return GrabResult::kNoKey;

  const std::vector<uint16_t> locks = LockVariants();
  std::vector<xcb_void_cookie_t> cookies;
  for (uint8_t keycode : g.keycodes)
    for (uint16_t lock : locks)
      cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, static_cast<uint16_t>(g.modifiers | lock), keycode,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  bool taken = false;
  for (xcb_void_cookie_t cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      taken = true;
      std::free(error);
    }
  }
  if (taken) {
    // Whatever part of it was granted goes back: a combination is ours
    // whole or not at all.
    UngrabAll(g, locks.size());
    xcb_flush(connection_);
    return GrabResult::kTaken;
  }
  grabs_[id] = std::move(g);
  return GrabResult::kGrabbed;
}

void X11HotKeys::Ungrab(int id) {
  auto it = grabs_.find(id);
  if (it == grabs_.end()) return;
  UngrabAll(it->second, LockVariants().size());
  xcb_flush(connection_);
  grabs_.erase(it);
  if (heldId_ == id) heldId_ = -1;
}

int X11HotKeys::Match(uint8_t keycode, uint16_t state) const {
  for (const auto& [id, g] : grabs_) {
    if ((state & kSignificant) != g.modifiers) continue;
    for (uint8_t k : g.keycodes)
      if (k == keycode) return id;
  }
  return -1;
}

void X11HotKeys::Dispatch() {
  std::vector<xcb_generic_event_t*> events;
  while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) events.push_back(e);
  for (size_t i = 0; i < events.size(); ++i) {
    const uint8_t type = events[i]->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
      auto* press = reinterpret_cast<xcb_key_press_event_t*>(events[i]);
      const int id = heldId_ >= 0 && press->detail == heldKeycode_ ? heldId_ : Match(press->detail, press->state);
      if (id >= 0) {
        heldId_ = id;
        heldKeycode_ = press->detail;
        if (onPress) onPress(id);
      }
    } else if (type == XCB_KEY_RELEASE) {
      auto* release = reinterpret_cast<xcb_key_release_event_t*>(events[i]);
      if (heldId_ < 0 || release->detail != heldKeycode_) continue;
      // Without detectable repeat a repeat is a release followed at once by
      // a press of the same key at the same time: not a release.
      if (i + 1 < events.size() && (events[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS) {
        auto* next = reinterpret_cast<xcb_key_press_event_t*>(events[i + 1]);
        if (next->detail == release->detail && next->time == release->time) continue;
      }
      const int id = heldId_;
      heldId_ = -1;
      if (onRelease) onRelease(id);
    }
  }
  for (xcb_generic_event_t* e : events) std::free(e);
}

}  // namespace telvano
