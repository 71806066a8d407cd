// The address book's windows at 10 000 contacts, on Qt's offscreen
// platform: opening the Address Book window (reading the file and filling
// the list), refilling the dial box's drop-down (recent calls and every
// contact), one keypad key in the dial box, which completes the typed
// text from the drop-down's entries, and one typed key, which offers the
// matching contacts under the box.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include "contacts/address_book.h"
#include "foundation/activity_log.h"
#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/settings_store.h"
#include "ui/contacts/address_book_window.h"
#include "ui/window/main_window.h"

namespace {

constexpr int kContacts = 10000;

struct Fixture {
  Fixture() {
    std::string dir = (std::filesystem::temp_directory_path() / "telvano-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    home = dir;
    contacts = dir + "/contacts.ini";
    std::string text = "[contacts]\n";
    for (int k = 0; k < kContacts; ++k) {
      const std::string n = std::to_string(k);
      text.append("entry").append(n).append("id=").append(n).append("\nentry").append(n).append("name=Contact ");
      text.append(n).append(" Surname\nentry").append(n).append("phone=sip:").append(std::to_string(200000 + k));
      text.append("@pbx.example.com\n");
    }
    text.append("entrycount=").append(std::to_string(kContacts)).append("\n");
    std::FILE* f = std::fopen(contacts.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
  }
  std::string home, contacts;
};

Fixture& Files() {
  static Fixture f;
  return f;
}

void BM_OpenAddressBookWindow(benchmark::State& state) {
  telvano::SettingsStore settings(telvano::HomePaths::Under(Files().home));
  telvano::AddressBookWindow book(settings, Files().contacts, {});
  for (auto _ : state) {
    book.Open(nullptr);
    if (book.list()->topLevelItemCount() != kContacts) state.SkipWithError("wrong count");
    state.PauseTiming();
    delete book.window();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAddressBookWindow)->Unit(benchmark::kMillisecond);

struct Phone {
  telvano::ManualClock clock;
  telvano::HeadlessGuiLoop gui{clock};
  telvano::SettingsStore settings{telvano::HomePaths::Under(Files().home)};
  telvano::ActivityLog log{clock, Files().home + "/Logs"};
  std::unique_ptr<telvano::MainWindow> window;
  Phone() {
    telvano::MainWindowOptions options;
    options.trayAvailable = false;
    options.contactsPath = Files().contacts;
    window = std::make_unique<telvano::MainWindow>(telvano::PhoneEnvironment{clock, gui, settings, log}, log, options);
  }
  QComboBox* dialBox() const { return window->Item<QComboBox>(telvano::window_id::kDialBox); }
};

void BM_DialBoxDropDown(benchmark::State& state) {
  Phone phone;
  for (auto _ : state) {
    phone.dialBox()->showPopup();
    state.PauseTiming();
    phone.dialBox()->hidePopup();
    state.ResumeTiming();
    if (phone.dialBox()->count() != kContacts) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_DialBoxDropDown)->Unit(benchmark::kMillisecond);

// The refill alone, without the list being shown.
void BM_DialBoxRefill(benchmark::State& state) {
  Phone phone;
  for (auto _ : state) phone.window->Command(telvano::window_id::kDialBox, telvano::kNotifyDropDown);
}
BENCHMARK(BM_DialBoxRefill)->Unit(benchmark::kMillisecond);

// A key whose completion is the last contact (the whole list is searched)
// and one that completes nothing.
void BM_DialBoxKeyWithContacts(benchmark::State& state) {
  Phone phone;
  const char* typed[] = {"Contact 9999", "x"};
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = typed[i++ % 2];
    phone.window->SetDialText(text.substr(0, text.size() - 1));
    state.ResumeTiming();
    phone.window->TypeIntoDialBox(text.back());
  }
}
BENCHMARK(BM_DialBoxKeyWithContacts)->Unit(benchmark::kMicrosecond);

// A key typed into the dial box from the keyboard: the contacts whose name
// or number starts with the text are offered under it.
void BM_DialBoxTypedKey(benchmark::State& state) {
  Phone phone;
  QLineEdit* edit = phone.dialBox()->lineEdit();
  const char* typed[] = {"Contact 9999", "sip:2099", "x"};
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = typed[i++ % 3];
    edit->setText(QString::fromStdString(text.substr(0, text.size() - 1)));
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(text.back())));
    state.ResumeTiming();
    QApplication::sendEvent(edit, &press);
  }
}
BENCHMARK(BM_DialBoxTypedKey)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
