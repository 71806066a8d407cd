/*
 * Runs downloads and the update check inside a progress window. DownloadTask joins the two sides:
 * the window calls Run, and the work it was given reports back to the same object as a
 * DownloadProgress. InstallProgram and CheckForUpdates go on to their success path only for
 * kDownloadDone.
 */
#include "ui/updates/maker_downloads.h"

#include <cstdlib>
#include <filesystem>

#include <QMessageBox>
#include <QString>

#include "foundation/settings_keys.h"
#include "platform/process/program.h"
#include "setup/update/update_check.h"
#include "ui/dialogs/progress_task.h"

namespace telvano {

namespace {

constexpr const char* kSoftwarePage = "https://www.orrisfield.com/software.html";

// A progress window that a download runs in.
class DownloadTask : public ProgressTask, public DownloadProgress {
 public:
  DownloadTask(std::string title, std::function<int(DownloadProgress&)> work)
      : ProgressTask(std::move(title)), work_(std::move(work)) {}
  int Run() override { return work_(*this); }
  // The qualified calls reach the progress window's own implementation; unqualified, each of these
  // three would call itself without end.
  void SetLine(int line, const std::string& text) override { ProgressTask::SetLine(line, text); }
  void SetProgress(double fraction) override { ProgressTask::SetProgress(fraction); }
  bool PumpMessages() override { return ProgressTask::PumpMessages(); }

 private:
  std::function<int(DownloadProgress&)> work_;
};

}  // namespace

// The keyring is looked for beside the running program: for a program at /opt/phone/app that is
// the folder /opt/phone.
std::string ShippedKeyring() {
  const std::string program = platform::OwnProgramPath();
  return std::filesystem::path(program).parent_path().append("orrisfield-keyring.gpg").string();
}

// getenv returns null for an unset variable, so the pointer is tested before the first character.
// An empty TMPDIR counts as unset.
std::string DownloadTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

ComponentSource InstalledComponentSource(const Settings& settings) {
  return ComponentSourceFromSettings(settings, DownloadTempFolder(), ShippedKeyring());
}

int DownloadAndRunWithProgress(QWidget* owner, const std::string& title, const ComponentSource& source,
                               const std::string& setupName) {
  // The lambda refers to this function's arguments, which outlive the task because the task is a
  // local of the same call.
  DownloadTask task(title, [&](DownloadProgress& progress) { return DownloadAndRun(progress, source, setupName); });
  return RunWithProgress(task, owner);
}

bool InstallProgram(QWidget* owner, const ComponentSource& source, const std::string& displayName,
                    const std::string& setupName) {
  const std::string title = std::string("Installing ").append(displayName);
  if (DownloadAndRunWithProgress(owner, title, source, setupName) == kDownloadDone) return true;
  QMessageBox::critical(owner, QString::fromStdString(title),
                        QString("Cannot download and install the program \"%1\". Please download it manually "
                                "following the links from ")
                                .arg(QString::fromStdString(displayName)) +
                            kSoftwarePage);
  return false;
}

void CheckForUpdates(QWidget* owner, const Settings& settings, bool silent,
                     const std::function<void(const std::string&)>& open) {
  // Filled by the work below and read only after kDownloadDone, so a partial response is never
  // judged.
  std::string response;
  const std::string url = VersionFileUrl(settings.Read(setting::kMakerUpdateHost));
  DownloadTask task("Checking for Updates", [&](DownloadProgress& progress) {
    progress.SetLine(0, "Checking for Updates");
    return FetchVersionFile(progress, url, &response);
  });
  if (RunWithProgress(task, owner) != kDownloadDone) return;
  // JudgeVersionResponse decides what to say; the view only lends it the message boxes and the way
  // to open an address.
  UpdateCheckView view;
  view.askToSeeNewVersion = [owner] {
    const auto button = QMessageBox::question(owner, "Update Version Available",
                                              "An updated version of this software is now available for download "
                                              "online. Do you want to see more information about the new version?",
                                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Whatever is neither Yes nor No, such as closing the box with Escape, counts as kCancel.
    return button == QMessageBox::Yes  ? UpdateAnswer::kYes
           : button == QMessageBox::No ? UpdateAnswer::kNo
                                       : UpdateAnswer::kCancel;
  };
  view.tellUpToDate = [owner] { QMessageBox::information(owner, "Version Current", "The current version is up-to-date"); };
  view.openAddress = open;
  JudgeVersionResponse(response, silent, settings, view);
}

}  // namespace telvano
