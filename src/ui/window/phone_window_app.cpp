#include "ui/window/phone_window_app.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QSocketNotifier>

#include "foundation/clock.h"
#include "foundation/home_paths.h"
#include "net/public_address.h"
#include "net/stun.h"
#include "phone/headless_phone.h"
#include "phone/phone_controller.h"
#include "phone/startup/restart_lines.h"
#include "net/store_net_settings.h"
#include "phone/tones/system_tones.h"
#include "platform/signal/termination_signals.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/engine/sip_engine.h"
#include "ui/loop/qt_gui_loop.h"
#include "ui/window/main_window.h"
#include "ui/window/window_audio.h"
#include "ui/window/window_phone_start.h"
#include "ui/window/window_snapshots.h"

namespace telvano {

bool WindowDisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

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
  int status = 0;
  {
    // Sound devices.
    AudioOptions audioOptions;
    audioOptions.backend = options.audio;
    audioOptions.micFile = options.micFile;
    audioOptions.speakerFile = options.speakerFile;
    AudioSystem audio(audioOptions, clock);
    if (!audio.notice().empty()) log.Log(audio.notice(), kLogWarning);
    SoundPlayer speakerPlayer(audio, clock, loop);
    SoundPlayer clickPlayer(audio, clock, loop);
    StoreToneSettings toneSettings(settings);
    ActivityToneLog toneLog(log);
    SystemTones tones(audio, speakerPlayer, clickPlayer, toneSettings, toneLog);
    PlayerSpeaker speaker(audio, speakerPlayer);
    CaptureMicrophone microphone(audio, clock, loop);
    SystemPhoneTones phoneTones(tones);

    // Signalling; the engine starts with the first-start steps.
    SessionIdCounter sessionIds;
    StunClientState stun;
    NoGatewayPortMapper portMapper;
    StoreNetSettings netSettings(settings);
    ActivityNetLog netLog(log);
    DiscoveryServices discovery{netSettings, netLog, stun, portMapper, options.localAddress};
    DiscoveryRtpPublicMapper rtpMapper(discovery);
    sip::SipEngine engine(
        sip::SipEngineServices{clock, settings, log, sessionIds, stun, portMapper, options.localAddress});
    sip::DialogCloser closer(engine);
    engine.SetDialogCloser(&closer);
    SipLineFactory lines(settings, sip::LineServices{engine, engine, closer, loop, netSettings, netLog, sessionIds,
                                                     rtpMapper, &engine.trace(), options.localAddress});
    {
      MainWindow window(PhoneEnvironment::From(context));
      // exit, not quit: quit asks every window to close first, and the main
      // window never agrees (closing it only hides it). Queued, so that a
      // close that comes before the loop runs still ends it.
      window.SetCloseHandler(
          [&app] { QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); });
      PhoneController controller(PhoneEnvironment::From(context), window, lines,
                                 LocalAudio{speaker, microphone, phoneTones}, engine.doNotDisturbFlag());
      window.AttachController(&controller);
      // Meters and volume sliders on the loudspeaker player and the
      // microphone capture; detached before the window goes.
      WindowAudioLink audioLink(window, speakerPlayer, microphone);

      std::unique_ptr<WindowSnapshots> snapshots;
      if (const char* folder = std::getenv("TELVANO_SCREENSHOT_DIR"); folder && *folder) {
        snapshots = std::make_unique<WindowSnapshots>(window, folder);
      }

      WindowPhoneStart phoneStart(
          log, window, controller, lines, [&engine] { engine.Start(); }, [&engine] { engine.RequestRebind(); });
      LineRestarter restarter(loop, log, phoneStart);
      if (start.StartPhone(context, controller.commands(), phoneStart, phoneStart, restarter)) {
        QSocketNotifier notifier(termination.fd(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
          termination.Take();
          window.ClosePhone();
        });
        // The session ending closes the phone too.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                         [&](QSessionManager&) { window.ClosePhone(); });
        app.exec();
      } else {
        std::fprintf(stderr, "telvano: another Telvano phone is running for this user\n");
        status = 1;
      }
      start.StopPhone();
      snapshots.reset();
      // The controller's shut-down still talks to the window, but no longer
      // refreshes it from a half-destroyed controller. It hangs up, deletes
      // the Lines and writes the do-not-disturb state as it goes.
      window.AttachController(nullptr);
    }
    // Unregisters every account (at most 2000 ms) and lets the closer send
    // its last BYEs and CANCELs.
    engine.Stop(kStopTimeoutMs);
    microphone.Stop();
    speakerPlayer.Stop();
    clickPlayer.Stop();
  }
  context.Shutdown();
  return status;
}

}  // namespace telvano
