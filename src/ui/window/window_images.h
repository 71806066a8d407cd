#pragma once
// The main window's image set: the button and status pictures by number,
// drawn in code so that they scale with the button and need no files.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace telvano {

// The pictures by the numbers the window's buttons and lists know them by.
enum WindowImageId : int {
  kImageNone = 0,
  kImageConference = 14,          // conference, idle
  kImageIntercom = 15,
  kImageLineLampOn = 16,
  kImageIntercomReleased = 17,    // intercom after release
  kImageIntercomHeld = 19,        // intercom held down
  kImageHold = 21,
  kImageDial = 22,                // dial or answer
  kImageClearDialText = 23,
  kImageHangUp = 24,              // hang up or reject
  kImageDoNotDisturbOn = 25,
  kImageDialIdle = 26,            // dial with nothing to do
  kImageClearOrHangUp = 27,
  kImageLineLampOff = 29,
  kImageRecording = 30,
  kImageTransferPending = 31,
  kImageRecord = 33,
  kImageTransfer = 34,
  kImageDoNotDisturbOff = 35,
  kImageConferenceMixing = 36,
  kImageSpeaker = 96,             // level meter icons
  kImageMicrophone = 97,
  kImageContact = 100,            // dial-box entries
  kImageOutgoingCall = 101,
  kImageIncomingCall = 102,
  kImageCalling = 110,            // status bar
  kImageDisconnected = 111,
};

// The picture `image` at `size` pixels square; a null icon for an unknown
// number.
QIcon WindowImage(WindowImageId image, int size = 16);

// The face of a keypad key: the digit large and the letter group small
// below it, drawn into `width` x `height`.
QPixmap KeypadFace(const QString& digit, const QString& letters, int width, int height, bool enabled);

}  // namespace telvano
