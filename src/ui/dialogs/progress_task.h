#pragma once
// Long operations in a progress window. The work runs on the GUI thread,
// in the task's Run; it stays responsive by calling PumpMessages between
// short waits (slices of about 200 ms), which is also how it learns that
// the user pressed Cancel (the window is then gone).

#include <cstdint>
#include <string>

#include <QPointer>
#include <QString>

#include "foundation/clock.h"

class QDialog;
class QWidget;

namespace telvano {

inline constexpr int kTaskDone = 0;
inline constexpr int kTaskCancelled = 1;
inline constexpr int kTaskFailed = 2;

// Something to wait for in slices: a child process, a transfer.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // Waits up to `ms`; true once it has ended.
  virtual bool WaitFor(int64_t ms) = 0;
};

class ProgressTask {
 public:
  static constexpr int64_t kSliceMs = 200;
  static constexpr int64_t kProcessLimitMs = 3600000;

  explicit ProgressTask(std::string title) : title_(std::move(title)) {}
  virtual ~ProgressTask();
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;

  // The work; its value is what RunWithProgress returns.
  virtual int Run() = 0;

  // For Run: line 0 or 1 of text, the bar (0..1), events.
  void SetLine(int line, const std::string& text);
  void SetProgress(double fraction);
  // Handles every waiting event; true when the progress window no longer
  // exists (the user cancelled).
  bool PumpMessages();
  // A message box "Error" with the warning icon over the progress window.
  void ShowError(const std::string& text);
  // Waits for `process` in slices while pumping: 0 it ended, 1 the user
  // cancelled, 2 `limitMs` passed on `clock`.
  int WaitForProcess(Waitable& process, Clock& clock, int64_t limitMs = kProcessLimitMs);

  QDialog* window() const { return window_; }
  const std::string& title() const { return title_; }
  // Filled in by the task; callers start it at kTaskFailed.
  int result = kTaskFailed;

 private:
  friend int RunWithProgress(ProgressTask& task, QWidget* owner);
  std::string title_;
  QPointer<QDialog> window_;
};

// Shows the progress window (bar at 0) modal to `owner`, runs the task on
// this thread, then re-activates the owner and removes the window if it is
// still there. Returns what Run returned, or kTaskFailed when the task
// already has a window.
int RunWithProgress(ProgressTask& task, QWidget* owner);

}  // namespace telvano
