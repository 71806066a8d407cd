#include "phone/headless_view.h"

#include "sip/line/line_interface.h"

namespace telvano {

namespace {

// Messages put together from outside texts (caller names) are logged
// without line breaks, one log line each.
std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') continue;
    out.push_back(c == '\n' ? ' ' : c);
  }
  return out;
}

}  // namespace

const char* HeadlessView::StateName(sip::LineState state) {
  switch (state) {
    case sip::LineState::kIdle: return "idle";
    case sip::LineState::kRinging: return "ringing";
    case sip::LineState::kCalling: return "calling";
    case sip::LineState::kIntercomCalling: return "intercom calling";
    case sip::LineState::kRemoteRinging: return "far end ringing";
    case sip::LineState::kConnected: return "connected";
  }
  return "busy";
}

void HeadlessView::Refresh() {
  if (!lineState_) return;
  for (size_t i = 0; i < logged_.size(); ++i) {
    const ShownLine now = lineState_(static_cast<int>(i));
    ShownLine& logged = logged_[i];
    const std::string prefix = "Line " + std::to_string(i + 1) + ": ";
    if (now.callsEnded != logged.callsEnded) {
      logged.callsEnded = now.callsEnded;
      logged.state = sip::LineState::kIdle;
      log_.Log(prefix + StateName(sip::LineState::kIdle), kLogInformation);
    }
    // Idle comes only from an ended call (above): a Line whose call thread
    // has finished is busy until the controller has heard of the end.
    if (now.state == logged.state || now.state == sip::LineState::kIdle) continue;
    logged.state = now.state;
    log_.Log(prefix + StateName(now.state), kLogInformation);
  }
}

void HeadlessView::ShowStatusMessage(const std::string& text, StatusIcon) {
  log_.Log("Status: " + OneLine(text), kLogNormal);
}

void HeadlessView::ShowHint(HintAnchor, int, const std::string& text, const std::string& title, HintIcon) {
  log_.Log(title.empty() ? "Hint: " + OneLine(text) : "Hint: " + OneLine(title) + ": " + OneLine(text),
           kLogInformation);
}

void HeadlessView::ShowBalloon(const std::string& text) { log_.Log("Balloon: " + OneLine(text), kLogInformation); }

}  // namespace telvano
