#include "ui/window/phone_window_app.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QSocketNotifier>

#include "contacts/address_book.h"
#include "foundation/clock.h"
#include "foundation/gui_thread_check.h"
#include "foundation/home_paths.h"
#include "foundation/settings_files.h"
#include "foundation/settings_keys.h"
#include "phone/handset/handset_actions.h"
#include "phone/phone_controller.h"
#include "phone/phone_parts.h"
#include "phone/startup/restart_lines.h"
#include "phone/tones/system_tones.h"
#include "platform/signal/termination_signals.h"
#include "ui/loop/qt_gui_loop.h"
#include "ui/mail/mail_progress_window.h"
#include "ui/window/hot_key_link.h"
#include "ui/window/main_window.h"
#include "ui/window/window_audio.h"
#include "ui/window/window_phone_start.h"
#include "ui/window/window_snapshots.h"
#include "ui/wizards/phone_wizards.h"

namespace telvano {

int RunPhoneWindow(int argc, char** argv, const ProcessOptions& options, ProgramStart& start) {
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
  SettingsStore& settings = context.settings();
  ActivityLog& log = context.log();
  log.Log("Telvano Run", kLogNormal);
  InstallFactoryTonesAtStart(settings, log);
  // A password typed into the hive by hand is kept protected from now on.
  settings.ProtectClearCredentials();
  int status = 0;
  {
    PhoneParts parts(context, loop);
    sip::SipEngine& engine = parts.engine;
    {
      SpeakerTonePlayer tonePlayer(parts.tones, parts.speakerPlayer);
      MainWindowOptions windowOptions;
      windowOptions.audio = &parts.audio;
      windowOptions.trace = &engine.trace();
      windowOptions.tonePlayer = &tonePlayer;
      windowOptions.contactsPath = settings.UserDataFolder() + "/" + kContactsFileName;
      windowOptions.sendMail = [&settings](mail::MailMessage message, QWidget* owner) {
        SendMailWithProgress(settings, std::move(message), owner);
      };
      MainWindow window(PhoneEnvironment::From(context), log, std::move(windowOptions));
      // Now that the status list shows them.
      for (const std::string& notice : CheckSettingsFiles(settings.paths()).notices) log.Log(notice, kLogError);
      // exit, not quit: quit asks every window to close first, and the main
      // window never agrees (closing it only hides it). Queued, so that a
      // close that comes before the loop runs still ends it.
      window.SetCloseHandler(
          [&app] { QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); });
      PhoneController controller(PhoneEnvironment::From(context), window, parts.lines, parts.localAudio(),
                                 engine.doNotDisturbFlag());
      controller.SetAddressBookPath(std::string(settings.UserDataFolder()).append("/").append(kContactsFileName));
      window.AttachController(&controller);
      // The USB handset, when one is set up: it rings, dials and answers.
      HandsetActions handsetActions(controller, window, loop, parts.localAudio());
      std::unique_ptr<UsbHandset> handset = DetectHandset(settings, log, handsetActions, loop,
                                                          settings.Read(setting::kHandsetComponentPath));
      controller.SetHandset(handset.get());
      // Meters and volume sliders on the loudspeaker player and the
      // microphone capture; detached before the window goes.
      WindowAudioLink audioLink(window, parts.speakerPlayer, parts.microphone);

      std::unique_ptr<WindowSnapshots> snapshots;
      if (const char* folder = std::getenv("TELVANO_SCREENSHOT_DIR"); folder && *folder) {
        snapshots = std::make_unique<WindowSnapshots>(window, folder);
      }

      WindowPhoneStart phoneStart(
          log, window, controller, parts.lines, [&engine] { engine.Start(); }, [&engine] { engine.RequestRebind(); });
      PhoneWizards wizards(context, parts, DesktopLinkOpener());
      phoneStart.SetSetupWizard([&] {
        wizards.RunFirstStart(window.widget());
        window.ShowStoredVolumes();
        window.UpdateLineCaptions();
      });
      window.SetWizardHandlers([&](QWidget* owner) { wizards.RunAudioSetup(owner); },
                               [&](QWidget* owner) { wizards.RunNetworking(owner); },
                               [&](QWidget* owner) { wizards.RunAudioTest(owner); });
      LineRestarter restarter(loop, log, phoneStart);
      window.SetRestartHandler([&restarter] { restarter.RestartLines(); });
      if (start.StartPhone(context, controller.commands(), phoneStart, phoneStart, restarter)) {
        QSocketNotifier notifier(termination.fd(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
          termination.Take();
          window.ClosePhone();
        });
        // The session ending closes the phone too.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                         [&](QSessionManager&) { window.ClosePhone(); });
        HotKeyLink hotKeys(controller, log);
        controller.SetHotKeyRegistrar(&hotKeys);
        controller.RegisterHotKeys();
        // Everything the window does from here until it closes runs on the
        // GUI thread's loop, which never waits.
        GuiThreadScope serving;
        app.exec();
        controller.UnregisterHotKeys();
        controller.SetHotKeyRegistrar(nullptr);
      } else {
        std::fprintf(stderr, "telvano: another Telvano phone is running for this user\n");
        status = 1;
      }
      start.StopPhone();
      window.SetRestartHandler(nullptr);
      window.SetWizardHandlers(nullptr, nullptr);
      snapshots.reset();
      // The controller's shut-down still talks to the window, but no longer
      // refreshes it from a half-destroyed controller. It hangs up,
      // unregisters the accounts, deletes the Lines and writes the
      // do-not-disturb state as it goes.
      controller.SetHandset(nullptr);
      handset.reset();
      window.AttachController(nullptr);
    }
    parts.Stop();
  }
  context.Shutdown();
  return status;
}

}  // namespace telvano

extern "C" int TelvanoRunPhoneWindow(int argc, char** argv, const telvano::ProcessOptions& options,
                                     telvano::ProgramStart& start) {
  // Checks that the entry keeps the type the program calls it with.
  [[maybe_unused]] constexpr telvano::RunPhoneWindowEntry entry = &TelvanoRunPhoneWindow;
  return telvano::RunPhoneWindow(argc, argv, options, start);
}
