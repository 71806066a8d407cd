#pragma once
// The phone's command-line switches, run in order against the phone:
// "-dial" number, "-hangup", "-answer", "-hold", "-offhold", "-dtmf" digits,
// "-transfer" target, "-consult" target, "-join", "-show", "-hide",
// "-logon", "-install", "-exit", "-block". Switches match without regard to
// case; args[0] (the program path) is skipped; anything else is ignored.
// "-dial", "-dtmf", "-transfer" and "-consult" always take the next
// argument when there is one.

#include <string>
#include <vector>

namespace telvano {

// What the switches do to the phone. Implemented by the phone controller's
// front end; every call runs on the GUI thread.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual void DialNumber(const std::string& number) = 0;
  virtual void HangUp() = 0;
  virtual void AnswerRinging() = 0;
  virtual void Hold() = 0;
  virtual void PickUpOffHold() = 0;
  // Only with a normal current call; otherwise nothing.
  virtual void SendDigits(const std::string& digits) = 0;
  // "-transfer TARGET": blind transfer of the normal current call.
  virtual void Transfer(const std::string& target) { (void)target; }
  // "-consult TARGET": holds the normal current call as the call to
  // transfer and dials TARGET (as the Transfer button and dialling would).
  virtual void StartConsultation(const std::string& target) { (void)target; }
  // "-join": joins the consultation call with the held call (the Transfer
  // button pressed again).
  virtual void CompleteTransfer() {}
  virtual void ClosePhone() = 0;
};

// The last show or hide request of a command line: "-show" (or no
// arguments at all) shows, "-hide" and "-logon" hide; "-install", and a
// command line with none of them (a script's "-dial", "-answer", ...),
// leave the window as it is.
enum class ShowRequest { kShow, kHide, kNeither };

struct CommandLineResult {
  ShowRequest show = ShowRequest::kNeither;
  bool exited = false;  // "-exit" closed the phone; later switches were not run
};

// Runs the switches of `args` on `target` and returns their show or hide
// request.
CommandLineResult HandleCommandLine(const std::vector<std::string>& args, CommandTarget& target);

// Whether a start with these arguments (args[0] the program path, at least
// one argument) restarts itself with " -block" appended instead of starting
// the phone directly: not when the last argument is "-block" or the first is
// "-install" or "-logon".
bool NeedsBlockRestart(const std::vector<std::string>& args);

// True when the first argument is "-logon" (a start at logon).
bool IsLogonStart(const std::vector<std::string>& args);

}  // namespace telvano
