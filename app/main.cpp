// The telvano program: the phone with its window, or --headless.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/activity_log.h"
#include "foundation/clock.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/home_paths.h"
#include "foundation/process_context.h"
#include "phone/headless_phone.h"
#include "phone/tones/system_tones.h"
#include "platform/signal/termination_signals.h"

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
    "Commands for the running phone (not yet available):\n"
    "  -dial NUMBER  -hangup  -answer  -hold  -offhold  -dtmf DIGITS\n"
    "  -show  -hide  -logon  -install  -exit  -block\n"
    "\n"
    "Environment: TELVANO_HOME=DIR keeps all settings, logs and data under DIR.\n";

constexpr std::string_view kPhoneCommands[] = {"-dial", "-hangup", "-answer", "-hold",    "-offhold", "-dtmf",
                                               "-show", "-hide",   "-logon",  "-install", "-exit",    "-block"};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "telvano: %s\nTry 'telvano --help'.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  telvano::ProcessOptions options;
  bool localAddressGiven = false;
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
    } else {
      for (std::string_view command : kPhoneCommands) {
        if (arg == command) return UsageError("the command " + arg + " is not available yet");
      }
      if (!arg.empty() && arg[0] == '-') return UsageError("unknown option '" + arg + "'");
      return UsageError("unexpected argument '" + arg + "'");
    }
  }
  if (!localAddressGiven) {
    if (const char* env = std::getenv("TELVANO_LOCAL_ADDRESS")) options.localAddress = env;
  }

  if (!options.headless) {
    std::fprintf(stderr,
                 "telvano: this build has no phone window yet.\n"
                 "Run 'telvano --headless' to run the phone without one.\n");
    return 1;
  }

  // Before any thread starts, so that every thread keeps the signals blocked
  // and they arrive through the descriptor.
  telvano::platform::TerminationSignals signals;
  if (!signals.ok()) {
    std::fprintf(stderr, "telvano: cannot watch for termination signals\n");
    return 1;
  }

  telvano::SystemClock clock;
  telvano::HeadlessGuiLoop loop(clock);
  {
    telvano::ProcessContext context(clock, loop, telvano::HomePaths::FromEnvironment(), options);
    context.log().Log("Telvano Run", telvano::kLogNormal);
    telvano::InstallFactoryTonesAtStart(context.settings(), context.log());
    loop.WatchDescriptor(signals.fd(), [&] {
      signals.Take();
      loop.Quit();
    });
    telvano::RunHeadlessPhone(context, loop);
    // Shut down in reverse order of start-up: the detached workers are
    // reaped, then the log and the settings go with the context.
    context.Shutdown();
  }
  return 0;
}
