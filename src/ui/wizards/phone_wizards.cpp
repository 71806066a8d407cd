#include "ui/wizards/phone_wizards.h"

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

int PhoneWizards::RunNetworking(QWidget* owner) {
  const NetworkingWizardContext context{context_.settings(), context_.log(),  context_.clock(),
                                        parts_.stun,         parts_.portMapper, engine_,
                                        context_.options().localAddress, {}, {}, {}};
  return RunNetworkingWizard(owner, context);
}

}  // namespace telvano
