#include "support/phone_logs.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "support/test_env.h"

namespace telvano::test {

std::string PhoneLogText(const std::string& home) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/data/Logs", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 26 && name.rfind("20", 0) == 0 && name.substr(10) == " Telvano Log.txt") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const std::string& file : files) all += ReadFile(file);
  return all;
}

}  // namespace telvano::test
