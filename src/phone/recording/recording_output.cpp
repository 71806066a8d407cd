/*
 * Picks the sink for a new recording: a server link, or a file in a folder that is made first. The
 * settings are read again for each recording, so a change applies from the next one on. The link
 * branch returns before any folder is touched.
 */
#include "phone/recording/recording_output.h"

#include "foundation/settings_keys.h"
#include "phone/recording/recording_file.h"
#include "phone/recording/recording_names.h"
#include "phone/recording/recording_server_link.h"
#include "platform/fs/files.h"

namespace telvano {

namespace {
constexpr int kRecordingsFolderMode = 0700;
}

// Calling an unset std::function throws, so a missing documentsFolder is turned into an empty
// string first.
std::string RecordingContext::Folder() const {
  return RecordingsFolder(settings, documentsFolder ? documentsFolder() : std::string());
}

std::string EnsureRecordingsFolder(const RecordingContext& context) {
  std::string folder = context.Folder();
  if (!folder.empty()) platform::MakeDirectories(folder, kRecordingsFolderMode);
  return folder;
}

AudioSinkRef OpenRecordingOutput(const RecordingContext& context, const std::string& callName) {
  const Settings& settings = context.settings;
  if (settings.Read(setting::kCorvessaLink))
    return RecordingServerLink::Open(context.clock, context.log, settings.Read(setting::kCorvessaHost),
                                     settings.Read(setting::kCorvessaAccessCode), callName);
  const std::string folder = EnsureRecordingsFolder(context);
  const std::string stem = RecordingFileStem(context.clock.LocalNow(), callName);
  // An empty folder must not reach RecordingFilePath, which would build a path starting at the
  // root.
  const std::string path = folder.empty() ? std::string() : RecordingFilePath(folder, stem);
  if (path.empty()) {
    // No folder, or one so long that no name fits in it.
    context.log.LogPair("Unable to open file: ", folder + "/" + stem + ".wav", kLogError, LogOrigin::kOutside);
    return AudioSinkRef();
  }
  return RecordingFile::Create(path, context.log);
}

}  // namespace telvano
