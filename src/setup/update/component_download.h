#pragma once
// Optional components and companion programs fetched from the maker's
// download hosts on demand, checked against the maker's keyring and run.
// The work runs in a progress window; DownloadProgress is what it needs of
// that window, so that the logic runs (and is tested) without one.

#include <cstdint>
#include <string>

#include "foundation/settings.h"
#include "platform/download/http_transfer.h"

namespace telvano {

inline constexpr int kDownloadDone = 0;
inline constexpr int kDownloadCancelled = 1;
inline constexpr int kDownloadFailed = 2;

class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  virtual void SetLine(int line, const std::string& text) = 0;
  virtual void SetProgress(double fraction) = 0;
  // Handles waiting events; true once the user cancelled.
  virtual bool PumpMessages() = 0;
};

// Where components come from and how they are checked.
struct ComponentSource {
  std::string downloadHost;   // tried first
  std::string downloadHost2;  // tried when the first fails
  std::string tempFolder;     // a private folder is made below it per download
  std::string keyring;        // the maker's OpenPGP public keys
  std::string gpgv = "gpgv";
  platform::HttpTransferLimits limits;
};

// The hosts from the settings; the rest given by the caller.
ComponentSource ComponentSourceFromSettings(const Settings& settings, std::string tempFolder, std::string keyring);

// The file a setup is stored in on the hosts and on disk.
std::string SetupFileName(const std::string& setupName);
// "http://HOST/components/FILE".
std::string ComponentUrl(const std::string& host, const std::string& fileName);

// Fetches `url` into `file` in short steps, scaling the bar by the
// announced length (100000 bytes when none). 0 done; 1 cancelled and 2
// failed (a status outside 200..299 included), both leaving no file.
int Download(DownloadProgress& progress, const std::string& url, const std::string& file,
             const platform::HttpTransferLimits& limits = {});

// Downloads the setup and its detached signature (the setup's URL plus
// ".sig") from the first host, then the second; runs the setup (with
// LQUIET=1 in its environment, not waiting) only when the signature
// verifies against the keyring. A file that fails the check is deleted;
// nothing downloaded is left behind. 0 started, 1 cancelled, 2 failed.
int DownloadAndRun(DownloadProgress& progress, const ComponentSource& source, const std::string& setupName);

}  // namespace telvano
