#include "phone/phone_parts.h"

namespace telvano {

AudioOptions PhoneParts::AudioOptionsOf(const ProcessOptions& options) {
  AudioOptions audioOptions;
  audioOptions.backend = options.audio;
  audioOptions.micFile = options.micFile;
  audioOptions.speakerFile = options.speakerFile;
  return audioOptions;
}

PhoneParts::PhoneParts(ProcessContext& context, GuiLoop& loop)
    : detachedWorkers_(context.detachedWorkers()),
      audio(AudioOptionsOf(context.options()), context.clock()),
      speakerPlayer(audio, context.clock(), loop),
      clickPlayer(audio, context.clock(), loop),
      tones(audio, speakerPlayer, clickPlayer, context.settings(), context.log()),
      speaker(audio, speakerPlayer),
      microphone(audio, context.clock(), loop),
      phoneTones(tones),
      discovery{context.settings(), context.log(), stun, portMapper, context.options().localAddress},
      rtpMapper(discovery),
      engine(sip::SipEngineServices{context.clock(), context.settings(), context.log(), sessionIds, stun, portMapper,
                                    context.options().localAddress}),
      closer(engine),
      lines(context.settings(), sip::LineServices{engine, engine, closer, loop, context.settings(), sessionIds, rtpMapper,
                                                  &engine.trace(), context.options().localAddress,
                                                  &context.detachedWorkers()}) {
  if (!audio.notice().empty()) context.log().Log(audio.notice(), kLogWarning);
  engine.SetDialogCloser(&closer);
}

PhoneParts::~PhoneParts() { Stop(); }

void PhoneParts::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // The bridges of joined calls end first, while the engine and the closer
  // still carry their BYEs.
  detachedWorkers_.ReapAll();
  engine.Stop(kStopTimeoutMs);
  microphone.Stop();
  speakerPlayer.Stop();
  clickPlayer.Stop();
}

}  // namespace telvano
