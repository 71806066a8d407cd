#pragma once
// One e-mail message to send, the result of a send, and what a send needs
// from the window it runs in (progress texts, the bar, cancelling, errors).

#include <atomic>
#include <string>
#include <vector>

namespace telvano::mail {

struct MailMessage {
  std::string to;  // one or more addresses separated by ","
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;  // file paths
  std::string from;
};

// The task results of the progress window.
enum class MailResult { kSent = 0, kCancelled = 1, kFailed = 2 };

// What a send reports to, and asks of, the window around it. Pump is called
// between the short waits of the send; it returns true once the user has
// cancelled.
class MailProgress {
 public:
  virtual ~MailProgress() = default;
  virtual void SetLine1(const std::string& text) = 0;
  virtual void SetLine2(const std::string& text) = 0;
  virtual void SetFraction(double fraction) = 0;
  virtual bool Pump() = 0;
  virtual void ShowError(const std::string& text) = 0;
};

// A progress without a window: a flag another thread may set to cancel,
// and the last texts and errors kept for whoever ran the send.
class CancelFlagProgress : public MailProgress {
 public:
  void Cancel() { cancelled_ = true; }
  void SetLine1(const std::string& text) override { line1 = text; }
  void SetLine2(const std::string& text) override { line2 = text; }
  void SetFraction(double value) override { fraction = value; }
  bool Pump() override { return cancelled_.load(); }
  void ShowError(const std::string& text) override { errors.push_back(text); }

  std::string line1;
  std::string line2;
  double fraction = 0;
  std::vector<std::string> errors;

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace telvano::mail
