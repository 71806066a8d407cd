#pragma once
// The maker's downloads as the user sees them: components and companion
// programs fetched and started in the progress window, and the update
// check with its questions.

#include <functional>
#include <string>

#include "foundation/settings.h"
#include "setup/update/component_download.h"

class QWidget;

namespace telvano {

// The maker's public keys, shipped beside the program's file.
std::string ShippedKeyring();
// Where downloads are kept until they run (TMPDIR, else /tmp).
std::string DownloadTempFolder();
// The component source of this installation.
ComponentSource InstalledComponentSource(const Settings& settings);

// `DownloadAndRun` in a progress window titled `title`: 0 started,
// 1 cancelled, 2 failed.
int DownloadAndRunWithProgress(QWidget* owner, const std::string& title, const ComponentSource& source,
                               const std::string& setupName);

// Downloads and starts a program's setup in a window titled "Installing
// NAME"; on failure says where to download it by hand. True when started.
bool InstallProgram(QWidget* owner, const ComponentSource& source, const std::string& displayName,
                    const std::string& setupName);

// The check for a newer version: in a "Checking for Updates" progress
// window, then the question or (explicit checks) "Version Current".
// Silent checks show no error.
void CheckForUpdates(QWidget* owner, const Settings& settings, bool silent,
                     const std::function<void(const std::string&)>& open);

}  // namespace telvano
