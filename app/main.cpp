// The telvano program: the phone with its window, or --headless.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/activity_log.h"
#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/home_paths.h"
#include "foundation/process_context.h"
#include "foundation/settings_files.h"
#include "phone/headless_phone.h"
#include "phone/startup/program_start.h"
#include "phone/tones/system_tones.h"
#include "platform/signal/termination_signals.h"
#include "maintenance_mode.h"
#include "window_module.h"

namespace {

constexpr const char* kUsage =
    "Usage: telvano [OPTIONS] [COMMAND]\n"
    "\n"
    "Telvano 2.02, a SIP softphone with six lines.\n"
    "\n"
    "Options:\n"
    "  --headless              run the phone without a window until SIGINT or SIGTERM\n"
    "  --local-address ADDR    use ADDR as the local address (also TELVANO_LOCAL_ADDRESS)\n"
    "  --audio pulse|null|file sound backend (default pulse)\n"
    "  --mic-file IN.wav       with --audio file: microphone input\n"
    "  --speaker-file OUT.wav  with --audio file: loudspeaker output\n"
    "  --help                  show this text\n"
    "  --version               show the version\n"
    "\n"
    "Commands (handed to the running phone, or run by the one this starts):\n"
    "  -dial NUMBER  -hangup  -answer  -hold  -offhold  -dtmf DIGITS\n"
    "  -transfer TARGET  -consult TARGET  -join\n"
    "  -show  -hide  -logon  -install  -exit  -block\n"
    "\n"
    "Environment: TELVANO_HOME=DIR keeps all settings, logs and data under DIR.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "telvano: %s\nTry 'telvano --help'.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  telvano::ProcessOptions options;
  bool localAddressGiven = false;
  // argv[0] and everything that is not an option of this process: the
  // phone's command line.
  std::vector<std::string> commandLine{argc > 0 ? argv[0] : "telvano"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasValue = true;
      }
    }
    auto takeValue = [&](std::string& out) {
      if (!hasValue) {
        if (i + 1 >= argc) return false;
        value = argv[++i];
      }
      out = value;
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("Telvano 2.02\n");
      return 0;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--local-address") {
      if (!takeValue(options.localAddress)) return UsageError("--local-address needs an address");
      localAddressGiven = true;
    } else if (arg == "--audio") {
      if (!takeValue(options.audio)) return UsageError("--audio needs pulse, null or file");
      if (options.audio != "pulse" && options.audio != "null" && options.audio != "file") {
        return UsageError("unknown audio backend '" + options.audio + "' (pulse, null or file)");
      }
    } else if (arg == "--mic-file") {
      if (!takeValue(options.micFile)) return UsageError("--mic-file needs a file name");
    } else if (arg == "--speaker-file") {
      if (!takeValue(options.speakerFile)) return UsageError("--speaker-file needs a file name");
    } else if (arg.rfind("--", 0) == 0) {
      return UsageError("unknown option '" + arg + "'");
    } else {
      commandLine.push_back(argv[i]);
    }
  }
  if (!localAddressGiven) {
    if (const char* env = std::getenv("TELVANO_LOCAL_ADDRESS")) options.localAddress = env;
  }

  telvano::SystemClock clock;
  telvano::HomePaths paths = telvano::HomePaths::FromEnvironment();
  // A settings file the phone cannot use as one: say so and stop, rather
  // than run as on a first start and lose every change.
  const telvano::SettingsFilesReport files = telvano::CheckSettingsFiles(paths);
  if (!files.refusal.empty()) {
    std::fprintf(stderr, "telvano: %s\n", files.refusal.c_str());
    return 1;
  }
  // Hands the command line to a running phone, or restarts with "-block",
  // or goes on to become the phone.
  telvano::ProgramStart start(clock, paths, std::vector<std::string>(argv, argv + argc), commandLine);
  // The window module is loaded only once this process is to be the
  // window phone; a start that hands its command line over never loads it.
  const bool haveWindow = !options.headless && telvano::WindowModulePresent(start.programPath());
  const bool haveDisplay = !options.headless && telvano::WindowDisplayAvailable();
  const bool canStartPhone = options.headless || (haveWindow && haveDisplay);
  bool noWindow = false;
  if (auto exitCode = start.Decide(canStartPhone, &noWindow); exitCode && !noWindow) {
    return *exitCode;
  }
  if (start.maintenanceMode() == telvano::ProgramMode::kInstaller) {
    return telvano::RunInstallerMode(start.programPath(), argc, argv);
  }
  if (start.maintenanceMode() == telvano::ProgramMode::kUninstaller) {
    return telvano::RunUninstallerMode(start.programPath(), commandLine, argc, argv);
  }

  if (!options.headless) {
    if (canStartPhone) return telvano::RunWindowModule(start.programPath(), argc, argv, options, start);
    if (haveWindow) {
      std::fprintf(stderr,
                   "telvano: no display to show the phone window on (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                   "Run 'telvano --headless' to run the phone without a window.\n");
    } else {
      std::fprintf(stderr,
                   "telvano: this build has no phone window.\n"
                   "Run 'telvano --headless' to run the phone without one.\n");
    }
    return 1;
  }

  // Before any thread starts, so that every thread keeps the signals blocked
  // and they arrive through the descriptor.
  telvano::platform::TerminationSignals signals;
  if (!signals.ok()) {
    std::fprintf(stderr, "telvano: cannot watch for termination signals\n");
    return 1;
  }

  telvano::HeadlessGuiLoop loop(clock);
  int status = 0;
  {
    telvano::ProcessContext context(clock, loop, paths, options);
    context.log().Log("Telvano Run", telvano::kLogNormal);
    for (const std::string& notice : files.notices) context.log().Log(notice, telvano::kLogError);
    telvano::InstallFactoryTonesAtStart(context.settings(), context.log());
    // A password typed into the hive by hand is kept protected from now on.
    context.settings().ProtectClearCredentials();

    loop.WatchDescriptor(signals.fd(), [&] {
      signals.Take();
      loop.Quit();
    });
    // Builds the phone, starts it through `start` (first-start steps, the
    // own command line, hand-overs from later starts) and runs it.
    if (telvano::RunHeadlessPhone(context, loop, start) == telvano::HeadlessRun::kOtherPhoneRunning) {
      std::fprintf(stderr, "telvano: another Telvano phone is running for this user\n");
      status = 1;
    }
    // Shut down in reverse order of start-up: the detached workers are
    // reaped, then the log and the settings go with the context.
    context.Shutdown();
  }
  return status;
}
