#pragma once
// Handing a message to the desktop's mail program: xdg-email started with
// an argument vector, never through a shell, so subject, body, file names
// and address are only ever data.

#include <string>
#include <vector>

namespace telvano::platform {

// Runs `program` (looked up on PATH) as
//   program [--subject S] [--body B] [--attach F]... address
// (empty subject or body left out) and waits for it to end. True when it
// ran and exited with 0. False at once for an empty address or one that
// would read as an option (leading '-').
bool ComposeWithDesktopMail(const std::string& address, const std::string& subject, const std::string& body,
                            const std::vector<std::string>& attachments, const std::string& program = "xdg-email");

// Whether `program` can be found on PATH (the desktop mail path is usable).
bool DesktopMailAvailable(const std::string& program = "xdg-email");

}  // namespace telvano::platform
