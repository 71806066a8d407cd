#pragma once
// Everything a running phone is made of below its controller and view: the
// sound devices and tones, the SIP engine with its dialog closer and what
// they share, and the factory of the six Lines. The headless phone and the
// window phone build exactly this, then put their own view and start-up on
// top. Members are built in the order below and go in reverse.

#include "foundation/gui_loop.h"
#include "foundation/process_context.h"
#include "media/device/audio_system.h"
#include "media/device/sound_player.h"
#include "media/media_description.h"
#include "media/rtp/rtp_session.h"
#include "net/public_address.h"
#include "net/upnp_port_mapper.h"
#include "net/stun.h"
#include "phone/headless_phone.h"
#include "phone/local_audio.h"
#include "phone/tones/system_tones.h"
#include "sip/dialog/dialog_closer.h"
#include "sip/engine/sip_engine.h"

namespace telvano {

class PhoneParts {
 public:
  PhoneParts(ProcessContext& context, GuiLoop& loop);
  ~PhoneParts();
  PhoneParts(const PhoneParts&) = delete;
  PhoneParts& operator=(const PhoneParts&) = delete;

  LocalAudio localAudio() { return LocalAudio{speaker, microphone, phoneTones}; }
  // After the controller has gone (it had the accounts unregistered):
  // stops the engine, which unregisters whatever is left (at most 2000 ms)
  // and lets the closer send its last BYEs and CANCELs, and stops the sound
  // devices. The destructor does it when nobody did.
  void Stop();

 private:
  static AudioOptions AudioOptionsOf(const ProcessOptions& options);
  DetachedWorkerList& detachedWorkers_;

 public:
  // Sound devices.
  AudioSystem audio;
  SoundPlayer speakerPlayer;
  SoundPlayer clickPlayer;
  SystemTones tones;
  PlayerSpeaker speaker;
  CaptureMicrophone microphone;
  SystemPhoneTones phoneTones;

  // Signalling; the engine starts with the first-start steps.
  SessionIdCounter sessionIds;
  StunClientState stun;
  // Asked only when "SIP"\"UPNP" is set (the discovery reads it).
  UpnpPortMapper portMapper;
  // The RTP sessions' discovery: the configured local address, so that it
  // takes the engine's LAN address for the UPnP port rule.
  DiscoveryServices discovery;
  DiscoveryRtpPublicMapper rtpMapper;
  sip::SipEngine engine;
  sip::DialogCloser closer;
  SipLineFactory lines;

 private:
  bool stopped_ = false;
};

}  // namespace telvano
