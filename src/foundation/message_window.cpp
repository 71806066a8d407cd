#include "foundation/message_window.h"

namespace telvano {

// Cleared by the destructor (on the GUI thread); posted notifications read it
// on the same thread, so a notification that arrives late finds it null.
struct MessageWindow::Handle {
  MessageWindow* owner;
};

MessageWindow::MessageWindow(GuiLoop& loop) : loop_(loop), handle_(std::make_shared<Handle>(Handle{this})) {}

MessageWindow::~MessageWindow() { handle_->owner = nullptr; }

void MessageWindow::Notify() {
  std::shared_ptr<Handle> handle = handle_;
  loop_.Post([handle] {
    if (handle->owner) handle->owner->OnNotify();
  });
}

}  // namespace telvano
