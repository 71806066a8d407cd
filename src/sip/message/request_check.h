#pragma once
// Whether a received message carries what every SIP message must before
// anything acts on it (RFC 3261 sections 7, 8.2 and 20).
//
// A request needs a request line of exactly "Method SP Request-URI SP
// SIP/2.0", a Request-URI that parses (for sip and sips: a host, an optional
// port, no header part), one To and one From that are name-addresses or bare
// URIs, one Call-ID, one CSeq whose number fits 32 bits and whose method is
// the request's, at least one well-formed Via, at most one Max-Forwards
// (0-255; a missing one is tolerated, as older peers leave it out), at most
// one Content-Length that the bytes after the headers can satisfy, Contacts
// that parse, and a Date in GMT when one is given. Anything else a request
// carries is not judged here.
//
// A header value the parser cut at its limit may have lost its closing
// bracket or quote; such a value is judged only on what arrived.
//
// Pure functions: the message (and the datagram it came from) in, a verdict out.

#include <string_view>

#include "sip/message/sip_message.h"

namespace telvano::sip {

struct RequestVerdict {
  int status = 0;           // 0: well formed; otherwise 400 or 505
  std::string_view reason;  // the reason phrase to answer with (static text)
  bool ok() const { return status == 0; }
};

// `datagram` is the bytes `request` was parsed from: the request line is
// judged as it was sent, since the parsed tokens skip repeated spaces and
// are cut at their limits.
RequestVerdict CheckRequest(const SipMessage& request, std::string_view datagram);

// A response worth handing on: a status of 100-699, a Call-ID and a CSeq
// with a number and a method. Others are dropped without an answer.
bool IsWellFormedResponse(const SipMessage& response);

}  // namespace telvano::sip
