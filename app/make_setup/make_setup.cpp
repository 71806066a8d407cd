// Makes the one-file setup: the program with the installer's items appended
// in the item table's order, then the size directory, the byte sum and the
// installer mode marker.
//
//   telvano-make-setup OUTPUT ITEM0 ITEM1 ... ITEM(N-1)
//
// ITEM0 is the program. An item given as "-" (or a file that does not
// exist, such as a manual not built) is stored empty and skipped by the
// installer.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "setup/install/setup_archive.h"

namespace {

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace telvano::install;
  if (argc != static_cast<int>(kItemCount) + 2) {
    std::cerr << "usage: telvano-make-setup OUTPUT followed by " << kItemCount << " item files\n";
    return 2;
  }
  const std::string output = argv[1];
  std::vector<std::string> items(kItemCount);
  for (size_t i = 0; i < kItemCount; ++i) {
    const std::string path = argv[i + 2];
    if (path == "-") continue;
    if (!ReadFile(path, items[i])) {
      if (i == 0) {
        std::cerr << "telvano-make-setup: cannot read the program " << path << "\n";
        return 1;
      }
      items[i].clear();
    }
  }
  const std::string& program = items[0];
  const std::string tail = BuildArchiveTail({reinterpret_cast<const uint8_t*>(program.data()), program.size()}, items);
  const std::string temporary = output + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << program << tail;
    if (!out.flush()) {
      std::cerr << "telvano-make-setup: cannot write " << temporary << "\n";
      return 1;
    }
  }
  ::chmod(temporary.c_str(), 0755);
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::cerr << "telvano-make-setup: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
