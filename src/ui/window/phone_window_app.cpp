#include "ui/window/phone_window_app.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QSocketNotifier>

#include "foundation/clock.h"
#include "foundation/home_paths.h"
#include "phone/phone_controller.h"
#include "platform/signal/termination_signals.h"
#include "ui/controls/about_picture.h"
#include "ui/loop/qt_gui_loop.h"
#include "ui/window/main_window.h"

namespace telvano {

namespace {

// Stand-ins for the parts of the phone that are still being built: a Line
// that stays idle and refuses calls (saying so in the activity log), and
// silent sound paths. They go once the SIP line and the sound devices are
// wired in here.
class UnavailableLine final : public sip::LineInterface {
 public:
  UnavailableLine(ActivityLog& log, int index) : log_(log), index_(index) {}
  bool Answer() override { return false; }
  bool Dial(const std::string&, bool) override {
    log_.Log("Line " + std::to_string(index_ + 1) + ": calls are not available in this build yet", kLogError);
    return false;
  }
  void SendDigits(const std::string&) override {}
  void Transfer(const std::string&) override {}
  void HangUp() override {}
  void PlayIntoCall(AudioSourceRef) override {}
  void SeekPlayback(int64_t) override {}
  void StartGatedRecording(AudioSinkRef, int, int, int64_t) override {}
  void StartMonoRecording(AudioSinkRef, int, int, int64_t) override {}
  void StopMedia() override {}
  AudioSinkRef TakeSender() override { return AudioSinkRef(); }
  AudioSourceRef TakeReceivedAudio() override { return AudioSourceRef(); }
  bool IsGatedRecording() override { return false; }
  void JoinWith(LineInterface&) override {}
  AudioSinkRef TakeSenderForMicrophone() override { return AudioSinkRef(); }
  void SetEvents(sip::LineEvents*) override {}
  sip::LineState state() const override { return sip::kLineIdle; }
  std::string remoteNumber() const override { return {}; }
  std::string remoteName() const override { return {}; }
  std::string calledUser() const override { return {}; }
  bool autoAnswer() const override { return false; }
  bool holdRequested() const override { return false; }
  void SetHoldRequested(bool) override {}

 private:
  ActivityLog& log_;
  int index_;
};

class UnavailableLines final : public LineFactory {
 public:
  explicit UnavailableLines(ActivityLog& log) : log_(log) {}
  std::unique_ptr<sip::LineInterface> CreateLine(int index) override {
    return std::make_unique<UnavailableLine>(log_, index);
  }

 private:
  ActivityLog& log_;
};

class SilentSpeaker final : public Speaker {
 public:
  bool Start(AudioSourceRef, const std::string&, int) override { return true; }
  void Stop() override {}
  PlaybackTiming* timing() override { return nullptr; }
};

class SilentMicrophone final : public Microphone {
 public:
  bool Start(AudioSinkRef, const std::string&, int, int) override { return true; }
  void Stop() override {}
};

class SilentTones final : public PhoneTones {
 public:
  bool PlayTone(std::string_view, bool, bool) override { return true; }
  void PlayKeyClick() override {}
};

}  // namespace

bool WindowDisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

int RunPhoneWindow(int argc, char** argv, const ProcessOptions& options) {
  // Before any thread starts (Qt starts some), so that every thread keeps
  // the signals blocked and they arrive through the descriptor.
  platform::TerminationSignals termination;
  if (!termination.ok()) {
    std::fprintf(stderr, "telvano: cannot watch for termination signals\n");
    return 1;
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName("Telvano");

  SystemClock clock;
  QtGuiLoop loop;
  ProcessContext context(clock, loop, HomePaths::FromEnvironment(), options);
  context.log().Log("Telvano Run", kLogNormal);
  {
    UnavailableLines lines(context.log());
    SilentSpeaker speaker;
    SilentMicrophone microphone;
    SilentTones tones;
    std::atomic<bool> doNotDisturb{false};

    MainWindow window(PhoneEnvironment::From(context));
    // exit, not quit: quit asks every window to close first, and the main
    // window never agrees (closing it only hides it). Queued, so that a
    // close that comes before the loop runs still ends it.
    window.SetCloseHandler([&app] { QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); });
    PhoneController controller(PhoneEnvironment::From(context), window, lines,
                               LocalAudio{speaker, microphone, tones}, doNotDisturb);
    window.AttachController(&controller);

    QSocketNotifier notifier(termination.fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
      termination.Take();
      window.ClosePhone();
    });
    // The session ending closes the phone too.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager&) { window.ClosePhone(); });

    AboutPicture::ShowSplash(window.widget());
    window.Show();
    app.exec();
    // The controller's shut-down still talks to the window, but no longer
    // refreshes it from a half-destroyed controller.
    window.AttachController(nullptr);
  }
  context.Shutdown();
  return 0;
}

}  // namespace telvano
