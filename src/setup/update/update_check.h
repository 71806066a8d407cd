#pragma once
// The check for a newer version on the maker's update host, and the
// periodic offers (the related programs after 45 days, a silent update
// check every 90 days) made when the main window comes to the front.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/settings.h"
#include "setup/update/component_download.h"

namespace telvano {

// This program's version x 100 (2.02).
inline constexpr int kProgramVersion = 202;

// "http://HOST/versions/telvano.txt".
std::string VersionFileUrl(const std::string& updateHost);

// The number after the first "version=" x 100 (2.10 gives 210, 0.5 gives
// 50; digits past the second decimal are dropped); -1 when there is none.
int AvailableVersion(std::string_view response);
// The text after "info=" up to the next '&', when it is a web address.
std::string InformationAddress(std::string_view response);

// Fetches the version file (HTTP/1.0, 5 s for connecting and for every
// wait for data, at most 511 bytes with the headers) in the progress
// window. 0 with the raw response, 1 cancelled, 2 failed.
int FetchVersionFile(DownloadProgress& progress, const std::string& url, std::string* response);

enum class UpdateAnswer { kYes, kNo, kCancel };

struct UpdateCheckView {
  // "Update Version Available" question.
  std::function<UpdateAnswer()> askToSeeNewVersion;
  // "Version Current" message (explicit checks only).
  std::function<void()> tellUpToDate;
  std::function<void(const std::string&)> openAddress;
};

// What a fetched response leads to. A silent check compares with
// "LastCheckVersion", an explicit one with this program's version; "Yes"
// opens the information page and records the version as told.
void JudgeVersionResponse(std::string_view response, bool silent, const Settings& settings,
                          const UpdateCheckView& view);

enum class PeriodicOffer { kNothing, kRelatedPrograms, kSilentUpdateCheck };

// Which offer is due at `nowSeconds` (seconds since 1970), updating
// "RelatedPDate", "RelatedPCheck" and "VCheckDate" as it decides. Without
// `offerRelated` the related-programs offer is left for later.
PeriodicOffer DuePeriodicOffer(const Settings& settings, int64_t nowSeconds, bool offerRelated = true);

}  // namespace telvano
