// The address book at 10 000 contacts: loading the file as the window does
// (one read of it, every contact's texts), next to Python's general INI
// parser loading the same file in the same run; and one key press in the
// dial box, the prefix search of the completion over all contacts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "contacts/address_book.h"
#include "contacts/contact_completion.h"

namespace {

constexpr int kContacts = 10000;

// The file the add operation builds for kContacts contacts.
const std::string& BookPath() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "telvano-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    std::string file = dir + "/contacts.ini";
    std::string text = "[contacts]\n";
    for (int k = 0; k < kContacts; ++k) {
      std::string n = std::to_string(k);
      text += "entry" + n + "id=" + n + "\nentry" + n + "name=Contact " + n + " Surname\nentry" + n + "phone=sip:" +
              std::to_string(200000 + k) + "@pbx.example.com\nentry" + n + "email=contact" + n + "@example.com\n";
      if (k == 0) text += "entrycount=" + std::to_string(kContacts) + "\n";
    }
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
    return file;
  }();
  return path;
}

void BM_LoadAddressBook(benchmark::State& state) {
  telvano::AddressBook book(BookPath());
  for (auto _ : state) {
    std::vector<telvano::ContactRecord> contacts = book.Contacts();
    if (contacts.size() != kContacts) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(contacts);
  }
}
BENCHMARK(BM_LoadAddressBook)->Unit(benchmark::kMillisecond);

// Python's configparser on the same file; the script times its own loads
// (without the interpreter's start-up) and reports the mean.
void BM_LoadWithConfigParser(benchmark::State& state) {
  std::string script = std::string(TELVANO_SOURCE_DIR) + "/bench/contacts_configparser.py";
  for (auto _ : state) {
    std::string command = "python3 '" + script + "' '" + BookPath() + "' 5";
    std::FILE* p = popen(command.c_str(), "r");
    char line[64] = {};
    bool ok = p && std::fgets(line, sizeof line, p);
    if (p) pclose(p);
    if (!ok) {
      state.SkipWithError("python3 did not run");
      return;
    }
    state.SetIterationTime(std::atof(line));
  }
}
BENCHMARK(BM_LoadWithConfigParser)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DialBoxKeyPress(benchmark::State& state) {
  telvano::ContactCompletion completion(telvano::AddressBook(BookPath()).Contacts());
  const char* typed[] = {"c", "co", "contact 9", "sip:2099", "nobody"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(completion.Matches(typed[i++ % 5], 50));
}
BENCHMARK(BM_DialBoxKeyPress)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
