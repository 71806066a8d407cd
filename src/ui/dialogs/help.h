#pragma once
// The HTML manual: "manual/index.html" in the program's folder, opened in
// the desktop's browser, at a help context when one is given.

#include <string>

namespace telvano {

// The manual's address for `helpContext` (0 = contents).
std::string ManualUrl(const std::string& programFolder, int helpContext);
// Opens the manual of the running program; true when the browser started.
bool OpenManual(int helpContext = 0);

}  // namespace telvano
