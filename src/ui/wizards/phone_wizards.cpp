#include "ui/wizards/phone_wizards.h"

#include <cstdlib>
#include <sstream>

#include "ui/wizards/setup_wizards.h"

namespace telvano {

PhoneWizards::PhoneWizards(ProcessContext& context, PhoneParts& parts, LinkOpener opener)
    : context_(context),
      parts_(parts),
      env_{context.settings(), parts.audio, context.clock(), context.gui(), context.log(), std::move(opener), {}, {}},
      engine_(parts.engine) {}

bool PhoneWizards::RunFirstStart(QWidget* owner) { return RunFirstStartWizard(env_, owner); }
bool PhoneWizards::RunAudioSetup(QWidget* owner) { return RunAudioWizard(env_, owner); }
bool PhoneWizards::RunAudioTest(QWidget* owner) { return RunAudioTestWizard(env_, owner); }

namespace {
// TELVANO_STUN_SERVERS="host[:port],..." replaces the built-in servers
// (tests run their own on loopback).
std::vector<std::string> StunServersFromEnvironment() {
  std::vector<std::string> out;
  const char* text = std::getenv("TELVANO_STUN_SERVERS");
  if (!text) return out;
  std::istringstream list(text);
  for (std::string server; std::getline(list, server, ',');)
    if (!server.empty()) out.push_back(server);
  return out;
}
}  // namespace

int PhoneWizards::RunNetworking(QWidget* owner) {
  const NetworkingWizardContext context{context_.settings(), context_.log(),  context_.clock(),
                                        parts_.stun,         parts_.portMapper, engine_,
                                        context_.options().localAddress, StunServersFromEnvironment(), {}, {}};
  return RunNetworkingWizard(owner, context);
}

}  // namespace telvano
