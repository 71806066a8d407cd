#pragma once
// "Testing ... Server": a TCP connection to a server (host[:port]) in the
// progress window, at most 10 seconds; the user may cancel. The name
// lookup and the connect run on a thread of their own, so the window
// stays responsive however long the lookup takes; a cancelled attempt is
// left to end by itself (within the limit once the lookup has answered).

#include <cstdint>
#include <string>

class QWidget;

namespace telvano {

inline constexpr int64_t kServerTestLimitMs = 10000;

// kTaskDone when it connected, kTaskCancelled, or kTaskFailed.
int TestServerConnection(QWidget* owner, const std::string& title, const std::string& server, uint16_t defaultPort);

}  // namespace telvano
