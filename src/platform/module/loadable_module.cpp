#include "platform/module/loadable_module.h"

#include <dlfcn.h>

namespace telvano::platform {

namespace {
std::string LastError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}
}  // namespace

bool LoadableModule::Open(const std::string& path, std::string* reason) {
  if (handle_) return true;
  // RTLD_NOW: every missing symbol is found now. RTLD_LOCAL: the module's
  // names do not become visible to modules opened after it.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_ && reason) *reason = LastError();
  return handle_ != nullptr;
}

void* LoadableModule::Symbol(const char* name, std::string* reason) const {
  if (!handle_) {
    if (reason) *reason = "the module is not open";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address && reason) *reason = LastError();
  return address;
}

}  // namespace telvano::platform
