#pragma once
// What a recording is called: the call name the recording server gets, the
// WAV file name built from the start time and that call name, and the
// recordings folder.
//
// The call name carries the far end's display name and number, which come
// from SIP headers the far end writes. The file name keeps none of the
// characters that could leave the folder or confuse a file system or a
// program given the path: every byte below 32, the quote, asterisk, full
// stop, slash, colon, angle brackets, question mark, backslash, vertical
// bar, DEL and every byte of 128 or above are removed; the name always begins
// with the date, so it never starts with '-' or '.'.

#include <string>

#include "foundation/clock.h"
#include "foundation/settings.h"

namespace telvano {

// Longest path of a recording, the ".wav" included.
inline constexpr size_t kMaxRecordingPath = 259;
// Longest file name one folder entry may have on the common file systems.
inline constexpr size_t kMaxFileNameBytes = 255;

// "\"name\" number".
std::string RecordingCallName(const std::string& remoteName, const std::string& remoteNumber);

// "%.4d-%.2d-%.2d %.2d-%.2d %s" of the start time and the call name with
// the removed characters gone, cut to 259 characters (no extension).
std::string RecordingFileStem(const LocalTime& start, const std::string& callName);

// The file in `folder` for `stem`: folder + "/" + stem + ".wav", the stem
// cut so that the whole path stays within kMaxRecordingPath and the file
// name within kMaxFileNameBytes; the extension is never cut. When a file of
// that name exists already (a second recording within the same minute),
// " (2)", " (3)", ... is put before the extension, so that no recording
// replaces another. Empty when the folder leaves no room for a name.
std::string RecordingFilePath(const std::string& folder, const std::string& stem);

// Where recordings go: "Recorder"\"Folder" when set, else "Telvano" inside
// `documentsFolder` (empty: no folder). Not created here.
std::string RecordingsFolder(const Settings& settings, const std::string& documentsFolder);

}  // namespace telvano
