#include "setup/update/component_download.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/settings_keys.h"
#include "platform/download/signed_file.h"

namespace telvano {

namespace {

// Slices short enough that Cancel is seen at once.
constexpr int kStepMs = 50;
constexpr double kAssumedLength = 100000;

// Setup names are the maker's own words; anything that could leave the
// download folder is refused.
bool SafeSetupName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The setup and its signature from one host.
int FetchFrom(DownloadProgress& progress, const ComponentSource& source, const std::string& host,
              const std::string& fileName, const std::string& file) {
  if (host.empty()) return kDownloadFailed;
  const std::string url = ComponentUrl(host, fileName);
  int result = Download(progress, url, file, source.limits);
  if (result != kDownloadDone) return result;
  result = Download(progress, url + ".sig", file + ".sig", source.limits);
  if (result != kDownloadDone) RemoveQuietly(file);
  return result;
}

}  // namespace

ComponentSource ComponentSourceFromSettings(const Settings& settings, std::string tempFolder, std::string keyring) {
  ComponentSource source;
  source.downloadHost = settings.Read(setting::kMakerDownloadHost);
  source.downloadHost2 = settings.Read(setting::kMakerDownloadHost2);
  source.tempFolder = std::move(tempFolder);
  source.keyring = std::move(keyring);
  return source;
}

std::string SetupFileName(const std::string& setupName) { return setupName + ".run"; }

std::string ComponentUrl(const std::string& host, const std::string& fileName) {
  return std::string("http://").append(host).append("/components/").append(fileName);
}

int Download(DownloadProgress& progress, const std::string& url, const std::string& file,
             const platform::HttpTransferLimits& limits) {
  platform::HttpTransfer transfer;
  if (!transfer.Start(url, file, limits, nullptr)) {
    RemoveQuietly(file);
    return kDownloadFailed;
  }
  for (;;) {
    platform::HttpTransfer::State state = transfer.Step(kStepMs);
    int64_t announced = transfer.contentLength();
    double length = announced > 0 ? static_cast<double>(std::max<int64_t>(announced, 10)) : kAssumedLength;
    progress.SetProgress(std::min(1.0, static_cast<double>(transfer.received()) / length));
    if (progress.PumpMessages()) {
      transfer.Abort();
      RemoveQuietly(file);
      return kDownloadCancelled;
    }
    if (state == platform::HttpTransfer::State::kDone) return kDownloadDone;
    if (state == platform::HttpTransfer::State::kFailed) {
      RemoveQuietly(file);
      return kDownloadFailed;
    }
  }
}

int DownloadAndRun(DownloadProgress& progress, const ComponentSource& source, const std::string& setupName) {
  progress.SetLine(0, "Download install-on-demand");
  progress.SetLine(1, setupName);
  if (!SafeSetupName(setupName)) return kDownloadFailed;
  const std::string folder = platform::MakePrivateFolder(source.tempFolder);
  if (folder.empty()) return kDownloadFailed;
  const std::string fileName = SetupFileName(setupName);
  const std::string file = folder + "/" + fileName;
  const std::string signature = file + ".sig";
  auto cleanUp = [&] {
    RemoveQuietly(file);
    RemoveQuietly(signature);
    RemoveQuietly(folder);
  };
  int result = FetchFrom(progress, source, source.downloadHost, fileName, file);
  if (result == kDownloadFailed) result = FetchFrom(progress, source, source.downloadHost2, fileName, file);
  if (result != kDownloadDone) {
    cleanUp();
    return result;
  }
  if (!platform::VerifyDetachedSignature(file, signature, source.keyring, nullptr, source.gpgv)) {
    cleanUp();
    return kDownloadFailed;
  }
  progress.SetLine(0, "Running install-on-demand");
  bool started = platform::StartFileDetached(file, {{"LQUIET", "1"}}, nullptr);
  cleanUp();
  return started ? kDownloadDone : kDownloadFailed;
}

}  // namespace telvano
