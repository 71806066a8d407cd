#pragma once
// SDP offers and answers for the one audio stream of a call.
//
// Everything here is pure: the caller hands in the body text, the local RTP
// addresses and the settings values; results go into a MediaDescription.
// Two attributes of our own travel in the descriptions: "a=local" and
// "a=domain" carry this side's private RTP address and public address, so
// that two phones behind the same NAT send to each other's private address;
// "a=direction:active" asks the peer to send first (this side is behind a
// symmetric NAT and learns its destination from the peer's packets).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/settings_keys.h"
#include "media/media_description.h"

namespace telvano {

// Settings values the negotiation depends on, read by the caller when it
// needs them (sip/sdp/sdp_settings.h); the defaults are the settings'.
struct SdpSettings {
  int quality = setting::kQuality.def;  // below 50 prefers the low-bandwidth codecs (GSM, G.726)
  bool active = setting::kActive.def != 0;  // announce "a=direction:active" in our descriptions
  // True when the peer's media address (dotted text or a host name) resolves
  // to a private address. The line passes the address helpers' resolver;
  // when empty, no address counts as private.
  std::function<bool(const std::string& host)> isPrivateAddress;
};

// What a peer's description says, as read from its text.
struct RemoteDescription {
  struct RtpMap {
    std::string encoding;  // up to '/'
    uint8_t payloadType = 0;
  };
  std::string connectionAddress;  // third token of the last c= line
  uint16_t mediaPort = 0;         // port of the last "m=audio" line
  std::string payloadList;        // that line's payload type numbers
  bool active = false;            // "a=direction:active" (any case)
  bool sendOnly = false;          // "a=sendonly"
  std::string localAddress;       // "a=local:<address> <port>"
  uint16_t localPort = 0;
  std::string domain;             // "a=domain:<public address>"
  std::vector<RtpMap> rtpmap;     // payload types below 128 only
};

// Reads the lines "a", "m" and "c" of an SDP body, wherever they stand;
// everything else is ignored. Never fails: missing lines leave the fields
// empty.
RemoteDescription ReadRemoteDescription(std::string_view text);

// Advances the version, resets every negotiated field (no remote address,
// flags clear, payload types kNoPayloadType) and copies in the local
// addresses (cut to 259 characters).
void PrepareDescription(MediaDescription& d, const LocalMediaAddress& local);

// Switches of BuildDescription.
struct DescriptionSwitches {
  bool hold = false;        // "sendonly" instead of "sendrecv"
  bool noActive = false;    // never announce "a=direction:active"
  bool noLocal = false;     // never announce "a=local" / "a=domain"
  bool usePrivate = false;  // c= and m= carry the private address and port
};

// Advances the version and writes a whole description around `payloadText`
// (it starts with a space: the payload numbers, CR LF, then the rtpmap lines).
std::string BuildDescription(MediaDescription& d, std::string_view payloadText,
                             const DescriptionSwitches& switches, const SdpSettings& settings);

// This side's offer, codec order by quality; `hold` makes it "sendonly".
std::string MakeOffer(MediaDescription& d, const LocalMediaAddress& local, bool hold,
                      const SdpSettings& settings);

// An offer with empty addresses and port 0 for answers to OPTIONS; the
// session id and version come from `counter`.
std::string MakeOptionsOffer(SessionIdCounter& counter, const SdpSettings& settings);

struct OfferResult {
  bool ok = false;
  std::string answer;  // empty when ok without an offer, or when not ok
};

// Answers a peer's offer. An empty offer is ok with no answer and changes
// nothing. Not ok when no voice codec is common; `d` is then left as it was.
OfferResult AcceptOffer(MediaDescription& d, const LocalMediaAddress& local,
                        std::string_view offer, const SdpSettings& settings);

// True when a peer's description offers a voice codec this side speaks
// (the test AcceptOffer makes, without building anything).
bool HasCommonCodec(std::string_view description);

// Takes a peer's answer to our offer: read and selected exactly as an offer
// (the answer that would be built is dropped). An empty answer is ok and
// changes nothing. Not ok when no voice codec is common; `d` is then left as
// it was.
bool AcceptAnswer(MediaDescription& d, const LocalMediaAddress& local, std::string_view answer,
                  const SdpSettings& settings);

}  // namespace telvano
