#include "ui/dialogs/progress_task.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include "ui/controls/pictures.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {

namespace {

// "LProgressDialog": icon, line texts 100 and 101, bar 102, text 199,
// Cancel. Cancel (or Escape, or the close box) destroys the window.
class ProgressWindow final : public QDialog {
 public:
  ProgressWindow(QWidget* owner, const QString& title) : QDialog(owner) {
    setObjectName("LProgressDialog");
    setWindowTitle(title);
    setWindowIcon(LoadIcon(1));
    auto* grid = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(LoadPicture("icon_1"));
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    for (int i = 0; i < 2; ++i) {
      auto* line = new QLabel(this);
      line->setObjectName(ControlName(100 + i));
      line->setMinimumWidth(320);
      line->setTextFormat(Qt::PlainText);
      grid->addWidget(line, i, 1);
    }
    auto* bar = new QProgressBar(this);
    bar->setObjectName(ControlName(102));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    grid->addWidget(bar, 2, 0, 1, 2);
    auto* text = new QLabel(this);
    text->setObjectName(ControlName(199));
    text->setTextFormat(Qt::PlainText);
    grid->addWidget(text, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(ControlName(kIdCancel));
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 4, 0, 1, 2);
    connect(cancel, &QPushButton::clicked, this, &ProgressWindow::reject);
  }
  void reject() override {
    hide();
    deleteLater();
    gone = true;
  }
  bool gone = false;
};

bool WindowGone(const QPointer<QDialog>& window) {
  return !window || static_cast<ProgressWindow*>(window.data())->gone;
}

}  // namespace

ProgressTask::~ProgressTask() { delete window_.data(); }

void ProgressTask::SetLine(int line, const std::string& text) {
  if (WindowGone(window_) || (line != 0 && line != 1)) return;
  if (auto* label = FindControl<QLabel>(window_, 100 + line)) label->setText(QString::fromStdString(text));
}

void ProgressTask::SetProgress(double fraction) {
  if (WindowGone(window_)) return;
  if (!std::isfinite(fraction)) fraction = 0;
  if (auto* bar = FindControl<QProgressBar>(window_, 102))
    bar->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100));
}

bool ProgressTask::PumpMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return WindowGone(window_);
}

void ProgressTask::ShowError(const std::string& text) {
  QMessageBox box(QMessageBox::Warning, QObject::tr("Error"), QString::fromStdString(text), QMessageBox::Ok,
                  WindowGone(window_) ? nullptr : window_.data());
  box.exec();
}

int ProgressTask::WaitForProcess(Waitable& process, Clock& clock, int64_t limitMs) {
  const int64_t start = clock.NowMs();
  while (true) {
    if (PumpMessages()) return kTaskCancelled;
    if (process.WaitFor(kSliceMs)) return kTaskDone;
    if (clock.NowMs() - start >= limitMs) return kTaskFailed;
  }
}

int RunWithProgress(ProgressTask& task, QWidget* owner) {
  if (task.window_) return kTaskFailed;
  auto* window = new ProgressWindow(owner, QString::fromStdString(task.title()));
  // Modal to its owner: the owner takes no input while the task runs.
  window->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  task.window_ = window;
  window->show();
  QCoreApplication::processEvents();
  const int value = task.Run();
  if (owner) {
    owner->activateWindow();
    owner->raise();
  }
  delete task.window_.data();
  task.window_ = nullptr;
  return value;
}

}  // namespace telvano
