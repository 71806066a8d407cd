#pragma once
// Hand-over to the GUI thread: a worker writes its new state into plain
// fields of the owner and calls Notify; OnNotify then runs on the GUI
// thread and acts on the state it finds (it may see several changes at once,
// or none). A Notify after the window is destroyed is lost.

#include <atomic>
#include <memory>

#include "foundation/gui_loop.h"

namespace telvano {

class MessageWindow {
 public:
  explicit MessageWindow(GuiLoop& loop);
  virtual ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Any thread.
  void Notify();
  GuiLoop& guiLoop() const { return loop_; }

 protected:
  // GUI thread.
  virtual void OnNotify() = 0;

 private:
  struct Handle;
  GuiLoop& loop_;
  std::shared_ptr<Handle> handle_;
};

}  // namespace telvano
