#include "window_module.h"

#include <cstdio>
#include <cstdlib>

#include "platform/fs/files.h"
#include "platform/module/loadable_module.h"
#if TELVANO_WITH_QT
#include "ui/window/phone_window_app.h"
#endif

namespace telvano {

bool WindowDisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::string WindowModulePath(const std::string& programPath) {
  const size_t slash = programPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : programPath.substr(0, slash);
  return folder + "/telvano-window.so";
}

bool WindowModulePresent(const std::string& programPath) {
#if TELVANO_WITH_QT
  return platform::FileExists(WindowModulePath(programPath));
#else
  // Built without the window toolkit: whatever lies beside the program is
  // not this build's window.
  (void)programPath;
  return false;
#endif
}

int RunWindowModule(const std::string& programPath, int argc, char** argv, const ProcessOptions& options,
                    ProgramStart& start) {
#if !TELVANO_WITH_QT
  (void)programPath, (void)argc, (void)argv, (void)options, (void)start;
  return 1;
#else
  const std::string path = WindowModulePath(programPath);
  // The module stays loaded after `module` goes, until the process ends.
  platform::LoadableModule module;
  std::string reason;
  void* entry = nullptr;
  if (module.Open(path, &reason)) entry = module.Symbol(kRunPhoneWindowSymbol, &reason);
  if (!entry) {
    std::fprintf(stderr,
                 "telvano: cannot load the phone window (%s).\n"
                 "Run 'telvano --headless' to run the phone without one.\n",
                 reason.c_str());
    return 1;
  }
  return reinterpret_cast<RunPhoneWindowEntry>(entry)(argc, argv, options, start);
#endif
}

}  // namespace telvano
