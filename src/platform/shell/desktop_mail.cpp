#include "platform/shell/desktop_mail.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace telvano::platform {

bool ComposeWithDesktopMail(const std::string& address, const std::string& subject, const std::string& body,
                            const std::vector<std::string>& attachments, const std::string& program) {
  if (address.empty() || address[0] == '-' || program.empty()) return false;
  std::vector<std::string> args;
  auto option = [&args](const char* name, const std::string& value) {
    args.emplace_back(name);
    args.push_back(value);
  };
  args.push_back(program);
  if (!subject.empty()) option("--subject", subject);
  if (!body.empty()) option("--body", body);
  for (const std::string& file : attachments) option("--attach", file);
  args.push_back(address);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool DesktopMailAvailable(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string list = path;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    if (folder.empty()) folder.push_back('.');
    folder.push_back('/');
    folder.append(program);
    if (access(folder.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace telvano::platform
