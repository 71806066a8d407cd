#include "ui/wizards/networking_wizard_window.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/event.h"
#include "ui/controls/pictures.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace {

constexpr int kStatusId = 100;
constexpr int kBarId = 102;

class WizardWindow final : public QDialog {
 public:
  WizardWindow(QWidget* owner, Event& stop) : QDialog(owner), stop_(stop) {
    setObjectName("NetworkingWizard");
    setWindowTitle("Networking Setup Wizard");
    setWindowIcon(LoadIcon(1));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("Networking Setup Wizard", this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    status_ = new QLabel(this);
    status_->setObjectName(ControlName(kStatusId));
    status_->setMinimumWidth(360);
    status_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(ControlName(kBarId));
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(ControlName(kIdCancel));
    layout->addWidget(cancel, 0, Qt::AlignRight);
    connect(cancel, &QPushButton::clicked, this, &WizardWindow::reject);
  }
  // Cancel, Escape and the close box ask the work to stop; the window
  // closes when the work has ended.
  void reject() override {
    stop_.Set();
    status_->setText("Cancelling...");
  }
  void Finish(int result) { done(result + 10); }
  QLabel* status_;
  QProgressBar* bar_;

 private:
  Event& stop_;
};

// The user as the work thread sees it: everything goes to the GUI thread;
// questions wait there for the answer.
class PostedUser final : public NetworkingWizardUser {
 public:
  PostedUser(const NetworkingWizardContext& context, Clock& clock, Event& stop, QPointer<WizardWindow> window)
      : context_(context), clock_(clock), stop_(stop), window_(std::move(window)) {}

  void SetStatus(const std::string& text) override {
    Post([text](WizardWindow& w) { w.status_->setText(QString::fromStdString(text)); });
  }
  void SetProgress(double fraction) override {
    const int value = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
    Post([value](WizardWindow& w) { w.bar_->setValue(value); });
  }
  void Tell(const std::string& title, const std::string& text, bool information) override {
    Ask(information ? WizardBox::kInform : WizardBox::kTell, title, text);
  }
  FirewallAnswer AskFirewall(const std::string& title, const std::string& text) override {
    switch (Ask(WizardBox::kFirewall, title, text)) {
      case 0: return FirewallAnswer::kRetry;
      case 1: return FirewallAnswer::kIgnore;
      default: return FirewallAnswer::kCancel;
    }
  }
  void Warn(const std::string& title, const std::string& text) override { Ask(WizardBox::kWarn, title, text); }

 private:
  template <typename F>
  void Post(F f) {
    QPointer<WizardWindow> window = window_;
    QMetaObject::invokeMethod(
        window.data(), [window, f] { if (window) f(*window); }, Qt::QueuedConnection);
  }

  // Shows the box on the GUI thread and waits here for its answer.
  int Ask(WizardBox box, const std::string& title, const std::string& text) {
    struct Answer {
      Event given;
      std::atomic<int> value{2};
    };
    auto answer = std::make_shared<Answer>();
    const NetworkingWizardContext& context = context_;
    Post([answer, box, title, text, &context](WizardWindow& w) {
      int value = 2;
      if (context.answerBox) {
        value = context.answerBox(box, title);
      } else {
        const QString t = QString::fromStdString(title), m = QString::fromStdString(text);
        switch (box) {
          case WizardBox::kTell: QMessageBox::warning(&w, t, m); value = 0; break;
          case WizardBox::kInform: QMessageBox::information(&w, t, m); value = 0; break;
          case WizardBox::kWarn:
            QMessageBox::warning(&w, t, m, QMessageBox::Ok | QMessageBox::Cancel);
            value = 0;
            break;
          case WizardBox::kFirewall: {
            const auto b = QMessageBox::question(&w, t, m, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            value = b == QMessageBox::Yes ? 0 : b == QMessageBox::No ? 1 : 2;
            break;
          }
        }
      }
      answer->value.store(value);
      answer->given.Set();
    });
    // The box answers, or the window went without asking (the phone is
    // closing), which stops the work.
    WaitAny(clock_, {&answer->given, &stop_}, kInfinite);
    return answer->given.IsSet() ? answer->value.load() : 2;
  }

  const NetworkingWizardContext& context_;
  Clock& clock_;
  Event& stop_;
  QPointer<WizardWindow> window_;
};

}  // namespace

int RunNetworkingWizard(QWidget* owner, const NetworkingWizardContext& context) {
  Event stop(Event::Mode::kManualReset);
  WizardWindow window(owner, stop);
  window.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  PostedUser user(context, context.clock, stop, &window);
  ClassicWizardStun stun(context.stun);
  NetworkingWizardServices services{context.settings, context.log, user, context.engine, stun, context.portMapper,
                                    context.configuredAddress, {}, {}, {}};
  services.stunServers.assign(kBuiltInStunServers.begin(), kBuiltInStunServers.end());
  if (!context.stunServers.empty()) services.stunServers = context.stunServers;
  services.internetConnected = context.internetConnected;

  QPointer<WizardWindow> guarded(&window);
  std::thread work([&] {
    const int result = RunNetworkingSetup(StopContext{context.clock, &stop}, services);
    QMetaObject::invokeMethod(
        guarded.data(), [guarded, result] { if (guarded) guarded->Finish(result); }, Qt::QueuedConnection);
  });
  const int code = window.exec();
  // The work has posted its end and is ending now; or the loop was told to
  // quit (the phone closes), and the work stops at its next wait.
  stop.Set();
  work.join();
  return code >= 10 ? code - 10 : kWizardCancelled;
}

}  // namespace telvano
