#pragma once
// What sound players and stream pumps report, on the GUI thread. Every call
// carries the cookie the owner gave, so one listener can serve several
// players. The defaults ignore everything.

#include <cstdint>

#include "media/stream/levels.h"

namespace telvano {

class PlayerListener {
 public:
  virtual ~PlayerListener() = default;
  // Playback (or pumping) began / ended.
  virtual void Started(int cookie) { (void)cookie; }
  virtual void Stopped(int cookie) { (void)cookie; }
  // A gated recorder began writing again / paused during silence (sound
  // players never call these).
  virtual void Recording(int cookie) { (void)cookie; }
  virtual void Paused(int cookie) { (void)cookie; }
  // Current position in milliseconds.
  virtual void Position(int64_t ms, int cookie) {
    (void)ms;
    (void)cookie;
  }
  // Levels of the audio most recently played or recorded.
  virtual void Levels(const AudioLevels& levels, int cookie) {
    (void)levels;
    (void)cookie;
  }
};

}  // namespace telvano
