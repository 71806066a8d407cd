#pragma once
// A shared library opened while the program runs, for code that only some
// runs need (the phone window and its toolkit): it costs nothing to a run
// that never opens it.
//
// A module opened here stays loaded until the process ends. Its code may
// still be needed after its last call: exit handlers and thread-local
// destructors that it or its own libraries registered run at exit.

#include <string>

namespace telvano::platform {

class LoadableModule {
 public:
  // Opens the module at `path` (a file name, not looked up on any search
  // path) and binds every symbol it needs at once, so that a module that
  // does not fit this program fails here, with the reason, rather than at
  // its first call.
  bool Open(const std::string& path, std::string* reason);
  bool IsOpen() const { return handle_ != nullptr; }
  // The address of what the module exports as `name`; null, with the
  // reason, when it exports no such name.
  void* Symbol(const char* name, std::string* reason) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace telvano::platform
