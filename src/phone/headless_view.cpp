#include "phone/headless_view.h"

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

void HeadlessView::ShowStatusMessage(const std::string& text, StatusIcon) {
  log_.Log("Status: " + OneLine(text), kLogNormal);
}

void HeadlessView::ShowHint(HintAnchor, int, const std::string& text, const std::string& title, HintIcon) {
  hintOpen_ = true;
  log_.Log(title.empty() ? "Hint: " + OneLine(text) : "Hint: " + OneLine(title) + ": " + OneLine(text),
           kLogInformation);
}

void HeadlessView::ShowBalloon(const std::string& text) { log_.Log("Balloon: " + OneLine(text), kLogInformation); }

}  // namespace telvano
