// The telvano program: the phone with its window, or --headless.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Telvano 2.02\n");
      return 0;
    }
  }
  std::printf("Telvano 2.02\n");
  return 0;
}
