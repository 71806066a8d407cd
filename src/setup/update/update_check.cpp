#include "setup/update/update_check.h"

#include <algorithm>

#include "foundation/settings_keys.h"

namespace telvano {

namespace {

constexpr int64_t kRelatedOfferSeconds = 3888000;  // 45 days
constexpr int64_t kUpdateCheckSeconds = 7776000;   // 90 days
constexpr int kVersionStepMs = 50;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string VersionFileUrl(const std::string& updateHost) {
  return std::string("http://").append(updateHost).append("/versions/telvano.txt");
}

int AvailableVersion(std::string_view response) {
  size_t at = response.find("version=");
  if (at == std::string_view::npos) return -1;
  size_t i = at + 8;
  while (i < response.size() && (response[i] == ' ' || response[i] == '\t')) ++i;
  int64_t whole = 0;
  size_t digits = 0;
  for (; i < response.size() && IsDigit(response[i]); ++i, ++digits) {
    if (whole < 10000000) whole = whole * 10 + (response[i] - '0');
  }
  int hundredths = 0;
  size_t fraction = 0;
  if (i < response.size() && response[i] == '.') {
    for (++i; i < response.size() && IsDigit(response[i]); ++i, ++fraction) {
      if (fraction < 2) hundredths += (response[i] - '0') * (fraction == 0 ? 10 : 1);
    }
  }
  if (digits == 0 && fraction == 0) return -1;
  return static_cast<int>(std::min<int64_t>(whole, 10000000) * 100 + hundredths);
}

std::string InformationAddress(std::string_view response) {
  size_t at = response.find("info=");
  if (at == std::string_view::npos) return "";
  std::string_view rest = response.substr(at + 5);
  size_t end = rest.find_first_of("&\r\n");
  std::string address(rest.substr(0, end));
  // The address comes from the network: only a web page may be opened.
  if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0) return "";
  return address;
}

int FetchVersionFile(DownloadProgress& progress, const std::string& url, std::string* response) {
  platform::HttpTransferLimits limits;
  limits.connectMs = 5000;
  limits.stallMs = 5000;
  limits.http10 = true;
  limits.maxTotalBytes = 511;
  platform::HttpTransfer transfer;
  if (!transfer.Start(url, "", limits, nullptr)) return kDownloadFailed;
  for (;;) {
    platform::HttpTransfer::State state = transfer.Step(kVersionStepMs);
    if (progress.PumpMessages()) {
      transfer.Abort();
      return kDownloadCancelled;
    }
    if (state == platform::HttpTransfer::State::kDone) {
      *response = transfer.headers() + transfer.body();
      return kDownloadDone;
    }
    if (state == platform::HttpTransfer::State::kFailed) return kDownloadFailed;
  }
}

void JudgeVersionResponse(std::string_view response, bool silent, const Settings& settings,
                          const UpdateCheckView& view) {
  int available = AvailableVersion(response);
  if (available < 100) return;
  int reference = silent ? settings.Read(setting::kLastCheckVersion) : kProgramVersion;
  if (available > reference) {
    if (view.askToSeeNewVersion() != UpdateAnswer::kYes) return;
    std::string address = InformationAddress(response);
    if (!address.empty()) view.openAddress(address);
    settings.Write(setting::kLastCheckVersion, available);
  } else if (!silent) {
    view.tellUpToDate();
  }
}

PeriodicOffer DuePeriodicOffer(const Settings& settings, int64_t nowSeconds, bool offerRelated) {
  const int now = static_cast<int>(nowSeconds);
  if (offerRelated && !settings.Read(setting::kRelatedPCheck)) {
    int first = settings.Read(setting::kRelatedPDate);
    if (first == 0) {
      settings.Write(setting::kRelatedPDate, now);
    } else if (nowSeconds - first > kRelatedOfferSeconds) {
      settings.Write(setting::kRelatedPCheck, true);
      return PeriodicOffer::kRelatedPrograms;
    }
  }
  int lastCheck = settings.Read(setting::kVCheckDate);
  if (lastCheck == 0) {
    settings.Write(setting::kVCheckDate, now);
  } else if (nowSeconds - lastCheck > kUpdateCheckSeconds) {
    settings.Write(setting::kVCheckDate, now);
    return PeriodicOffer::kSilentUpdateCheck;
  }
  return PeriodicOffer::kNothing;
}

}  // namespace telvano
