#include "ui/dialogs/progress_task.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>

#include "qt_test_app.h"
#include "ui/dialogs/dialog_base.h"

namespace telvano {
namespace {

// A wait that takes its slice on a manual clock and ends after `endAfter`
// slices (never when negative); it can press Cancel on a given slice.
class FakeProcess : public Waitable {
 public:
  FakeProcess(ManualClock& clock, int endAfter) : clock_(clock), endAfter_(endAfter) {}
  bool WaitFor(int64_t ms) override {
    ++slices;
    clock_.Advance(ms);
    if (slices == cancelAt && task) {
      if (auto* cancel = FindControl<QAbstractButton>(task->window(), kIdCancel)) cancel->click();
    }
    return endAfter_ >= 0 && slices >= endAfter_;
  }
  int slices = 0;
  int cancelAt = -1;
  ProgressTask* task = nullptr;

 private:
  ManualClock& clock_;
  int endAfter_;
};

class WaitingTask : public ProgressTask {
 public:
  WaitingTask(ManualClock& clock, FakeProcess& process, int64_t limit)
      : ProgressTask("Installing"), clock_(clock), process_(process), limit_(limit) {}
  int Run() override {
    SetLine(0, "Copying files");
    SetLine(1, "telvano");
    SetProgress(0.5);
    line0 = FindControl<QLabel>(window(), 100)->text().toStdString();
    bar = FindControl<QProgressBar>(window(), 102)->value();
    again = RunWithProgress(*this, nullptr);
    process_.task = this;
    result = WaitForProcess(process_, clock_, limit_);
    return result;
  }
  std::string line0;
  int bar = -1;
  int again = -1;

 private:
  ManualClock& clock_;
  FakeProcess& process_;
  int64_t limit_;
};

TEST(ProgressTask, ResultsOfAWaitDoneCancelledOrTimedOut) {
  struct Case {
    int endAfter;
    int cancelAt;
    int result;
    int slices;
  };
  const Case cases[] = {
      {3, -1, kTaskDone, 3},
      // Cancel during a wait: seen at the next pump, no further slice.
      {-1, 4, kTaskCancelled, 4},
      // 2000 ms limit in 200 ms slices.
      {-1, -1, kTaskFailed, 10},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    FakeProcess process(clock, c.endAfter);
    process.cancelAt = c.cancelAt;
    WaitingTask task(clock, process, 2000);
    QWidget owner;
    owner.show();
    EXPECT_EQ(RunWithProgress(task, &owner), c.result);
    EXPECT_EQ(process.slices, c.slices);
    EXPECT_EQ(task.line0, "Copying files");
    EXPECT_EQ(task.bar, 50);
    EXPECT_EQ(task.again, kTaskFailed);  // a task runs in one window at a time
    EXPECT_EQ(task.window(), nullptr);
  }
}

TEST(ProgressTask, PumpSeesCancelAndTheWindowLooksRight) {
  class Loop : public ProgressTask {
   public:
    Loop() : ProgressTask("Sending e-mail") {}
    int Run() override {
      SetLine(0, "Connecting to mail.example.net");
      SetLine(1, "Waiting for the server");
      SetProgress(0.3);
      test::SaveShot(*window(), "progress_window");
      for (int i = 0; i < 100; ++i) {
        if (i == 2) window()->close();  // the close box is Cancel too
        if (PumpMessages()) return kTaskCancelled;
        ++pumps;
      }
      return kTaskDone;
    }
    int pumps = 0;
  } task;
  EXPECT_EQ(RunWithProgress(task, nullptr), kTaskCancelled);
  EXPECT_EQ(task.pumps, 2);
}

}  // namespace
}  // namespace telvano
