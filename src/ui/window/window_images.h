#pragma once
// The main window's image set: the button and status pictures by number,
// drawn in code so that they scale with the button and need no files.
//
//   14 conference (idle)       15 intercom              16 line lamp on
//   17 intercom after release  19 intercom held down    21 hold
//   22 dial / answer           23 clear the dial text   24 hang up / reject
//   25 do-not-disturb on       26 dial (nothing to do)  27 clear or hang up
//   29 line lamp off           30 recording             31 transfer pending
//   33 record                  34 transfer              35 do-not-disturb off
//   36 conference (mixing)
// Dial-box entries: 100 contact, 101 outgoing call, 102 incoming call.
// Status bar: 110 calling, 111 disconnected. Level icons: 96 speaker,
// 97 microphone.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace telvano {

inline constexpr int kImageDialBoxBase = 100;

// The picture `number` at `size` pixels square; a null icon for an
// unknown number.
QIcon WindowImage(int number, int size = 16);

// The face of a keypad key: the digit large and the letter group small
// below it, drawn into `width` x `height`.
QPixmap KeypadFace(const QString& digit, const QString& letters, int width, int height, bool enabled);

}  // namespace telvano
