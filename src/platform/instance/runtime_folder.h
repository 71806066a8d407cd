#pragma once
// The runtime folder holds the start-up lock and the single-instance
// socket. Whoever can write into it can stand in for the running phone or
// keep it from starting, so it must be a real folder (not a link) of this
// user that only this user may enter (0700).

#include <string>

namespace telvano::platform {

struct RuntimeFolderCheck {
  bool usable = false;
  // Not usable: why, in words for the user.
  std::string problem;
  // Usable: what was changed to make it so; empty when nothing was.
  std::string repair;
};

// Creates the folder (and missing parents, 0700) or checks the one there.
// A link in its place is removed (never followed) and a fresh folder made;
// a folder of this user that others may enter is narrowed to 0700. A
// folder of another user, or anything else that is no folder, is refused.
RuntimeFolderCheck PrepareRuntimeFolder(const std::string& dir);

}  // namespace telvano::platform
