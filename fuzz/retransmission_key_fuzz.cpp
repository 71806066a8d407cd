// The retransmission cache keys answers on headers of received messages
// that anyone can write. Input: messages separated by lines of "====".
// Each parsed message gets an answer stored; a lookup of every message
// must then find the answer of the last message with the same key (the
// same kind, status, Call-ID, CSeq, first Via, To and From as looked up),
// in a cache big enough for all of them, and nothing after the 30 s
// lifetime. A small cache stays within each share's entry and byte bounds.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "sip/retransmission_cache.h"

using namespace telvano::sip;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

using Key = std::tuple<bool, int, std::string, std::string, std::string, std::string, std::string>;

std::string Limited(std::string_view v) { return std::string(v.substr(0, kMaxText)); }

Key KeyOf(const SipMessage& m) {
  return Key{m.IsRequest(), m.IsRequest() ? -1 : m.statusCode, Limited(Header(m, "Call-ID", "i")),
             Limited(HeaderFull(m, "CSeq")), Limited(Header(m, "Via", "v")), Limited(Header(m, "To", "t")),
             Limited(Header(m, "From", "f"))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (data == nullptr) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<SipMessage> messages;
  constexpr std::string_view kSeparator = "\n====\n";
  while (messages.size() < 12) {
    const size_t at = input.find(kSeparator);
    if (std::optional<SipMessage> m = Parse(input.substr(0, at))) messages.push_back(std::move(*m));
    if (at == std::string_view::npos) break;
    input.remove_prefix(at + kSeparator.size());
  }

  RetransmissionCache cache(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
  RetransmissionCache::Limits tiny;
  tiny.entries[RetransmissionCache::kDialog] = 3;
  tiny.bytes[RetransmissionCache::kDialog] = 1200;
  tiny.entries[RetransmissionCache::kOutsideDialog] = 2;
  tiny.bytes[RetransmissionCache::kOutsideDialog] = 900;
  RetransmissionCache small(7, 9, tiny);
  std::map<Key, std::string> latest;
  int64_t now = 1000;
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string answer = "answer " + std::to_string(i);
    cache.Store(messages[i], answer, Endpoint{0x7f000001, static_cast<uint16_t>(5000 + i)}, now);
    small.Store(messages[i], answer, Endpoint{0x7f000001, 5060}, now,
                i % 2 ? RetransmissionCache::kDialog : RetransmissionCache::kOutsideDialog);
    Check(small.size() <= 5 && small.bytes(RetransmissionCache::kDialog) <= 1200 &&
          small.bytes(RetransmissionCache::kOutsideDialog) <= 900);
    latest[KeyOf(messages[i])] = answer;
    now += 10;
  }
  Check(cache.size() == latest.size());
  for (const SipMessage& m : messages) {
    const CacheLookup found = cache.Check(m.Clone(), now);
    Check(found.result == CacheLookup::kResend && found.packet == latest[KeyOf(m)]);
    (void)small.Check(m, now);
  }
  for (const SipMessage& m : messages) Check(cache.Check(m, now + RetransmissionCache::kLifetimeMs + 200).result == CacheLookup::kMiss);
  Check(cache.size() == 0);
  return 0;
}
