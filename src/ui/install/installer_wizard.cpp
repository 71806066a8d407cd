#include "ui/install/installer_wizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace {

constexpr int kTermsText = 199;
constexpr int kAgree = 101;
constexpr int kDisagree = 102;
constexpr int kLine0 = 100;
constexpr int kLine1 = 101;
constexpr int kBar = 102;

void TermsTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* text = new QTextEdit(&w);
  text->setObjectName(ControlName(kTermsText));
  text->setReadOnly(true);
  text->setPlainText(kLicenceTerms);
  auto* agree = new QRadioButton("I &agree with these terms", &w);
  agree->setObjectName(ControlName(kAgree));
  auto* disagree = new QRadioButton("I do not agree with these terms", &w);
  disagree->setObjectName(ControlName(kDisagree));
  layout->addWidget(text, 1);
  layout->addWidget(agree);
  layout->addWidget(disagree);
}

void InstallingTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  for (int id : {kLine0, kLine1}) {
    auto* line = new QLabel(&w);
    line->setObjectName(ControlName(id));
    layout->addWidget(line);
  }
  auto* bar = new QProgressBar(&w);
  bar->setObjectName(ControlName(kBar));
  bar->setRange(0, 100);
  layout->addWidget(bar);
  layout->addStretch();
}

class TermsPage final : public WizardPage {
 public:
  explicit TermsPage(std::function<bool()> confirmExit)
      : WizardPage("Licence Agreement", "Please read the following important information before continuing.",
                   TermsTemplate),
        confirmExit_(std::move(confirmExit)) {}
  void UpdateControls() override {
    const bool agreed = Item<QRadioButton>(kAgree)->isChecked();
    const bool refused = Item<QRadioButton>(kDisagree)->isChecked();
    // Not agreeing turns Next into Close, which ends the wizard.
    SetWizardButtons(refused ? kWizardFinish : agreed ? kWizardNext : 0);
    if (auto* finish = window()->window()->findChild<QPushButton*>("wizardFinish")) {
      finish->setText(refused ? "Close" : "Finish");
    }
  }
  bool OnCancel() override { return confirmExit_(); }
  bool agreed() const { return window() && Item<QRadioButton>(kAgree)->isChecked(); }

 private:
  std::function<bool()> confirmExit_;
};

class InstallingPage final : public WizardPage, public install::InstallProgress {
 public:
  InstallingPage(const Settings& settings, const InstallerWizardOptions& options)
      : WizardPage("Installing", "Telvano v 2.02", InstallingTemplate), settings_(settings), options_(options) {}
  void Attach(WizardSheet* sheet) { sheet_ = sheet; }

  void OnSetActive() override {
    SetWizardButtons(0);
    // Once the page shows, in the wizard's own event loop.
    QTimer::singleShot(0, window(), [this] { RunInstall(); });
  }
  bool OnCancel() override {
    if (running_) {
      cancelled_ = true;
      return false;  // the installation sees it at its next block and ends
    }
    return true;
  }

  void SetLine(int line, const std::string& text) override {
    if (auto* label = Item<QLabel>(line == 0 ? kLine0 : kLine1)) label->setText(QString::fromStdString(text));
  }
  void SetFraction(double fraction) override {
    if (auto* bar = Item<QProgressBar>(kBar)) bar->setValue(static_cast<int>(fraction * 100));
  }
  bool Cancelled() override {
    QCoreApplication::processEvents();
    return cancelled_;
  }
  void ShowError(const std::string& title, const std::string& text) override {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok, window());
    box.exec();
  }
  const install::InstallResult& result() const { return result_; }

 private:
  void RunInstall() {
    running_ = true;
    result_ = install::RunInstallation(options_.setupFile, options_.where, settings_, *this);
    running_ = false;
    if (result_.outcome != install::InstallOutcome::kInstalled) {
      sheet_->done(0);
      return;
    }
    SetWizardButtons(kWizardFinish);
    sheet_->Finish();
  }

  const Settings& settings_;
  const InstallerWizardOptions& options_;
  WizardSheet* sheet_ = nullptr;
  install::InstallResult result_;
  bool running_ = false;
  bool cancelled_ = false;
};

bool AskExitSetup(QWidget* owner) {
  return QMessageBox::question(owner, "Exit Setup",
                               "Setup is not complete. If you quit now, the program will not be installed.\r\n\r\n"
                               "You may run the setup program again at another time to complete the "
                               "installation.\r\n\r\nExit Setup?",
                               QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

}  // namespace

install::InstallResult RunInstallerWizard(const Settings& settings, const InstallerWizardOptions& options,
                                          QWidget* owner) {
  std::function<bool()> confirm = options.confirmExit ? options.confirmExit : [owner] { return AskExitSetup(owner); };
  TermsPage terms(confirm);
  InstallingPage installing(settings, options);
  std::vector<WizardPage*> pages;
  if (!options.quiet) pages.push_back(&terms);
  pages.push_back(&installing);
  WizardSheet sheet(pages, owner);
  sheet.setWindowTitle("Telvano Setup");
  installing.Attach(&sheet);
  sheet.exec();
  // Closing on the terms without agreeing never reaches the installation,
  // whose result stays "failed".
  return installing.result();
}

}  // namespace telvano
