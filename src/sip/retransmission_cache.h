#pragma once
// Answers this side sent to received messages, so that a repeated request
// (or a repeated final response) is answered again with the same bytes
// instead of being handled a second time.
//
// An entry is keyed on the received message: whether it was a request, its
// Call-ID, CSeq, first Via, To and From values and, for a response, its
// status. A later answer to the same message replaces the earlier one (a
// repeated INVITE gets the latest answer, 200 rather than 180). Each entry is
// resent at most 16 times; entries older than 30000 ms are dropped.
//
// Lookups go through a hash table whose hash is keyed with a per-instance
// secret (SipHash-1-3), so their cost does not grow with the number of
// entries and chosen inputs cannot pile entries into one bucket. Memory is
// bounded: at most maxEntries entries and maxBytes bytes of packets and keys
// (plus a fixed per-entry overhead); when a new entry would pass either, the
// oldest entries go first.
//
// Not thread-safe: the engine holds its cache lock around every call.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sip/message/endpoint.h"
#include "sip/message/sip_message.h"

namespace telvano::sip {

struct CacheLookup {
  enum Result { kMiss, kResend, kExhausted };
  Result result = kMiss;
  // kResend: the packet to send again and where; valid until the next call
  // that changes the cache.
  std::string_view packet;
  Endpoint destination;
};

class RetransmissionCache {
 public:
  static constexpr unsigned kMaxResends = 16;
  static constexpr int64_t kLifetimeMs = 30000;
  static constexpr size_t kDefaultMaxEntries = 4096;
  static constexpr size_t kDefaultMaxBytes = 8u << 20;
  // Bytes counted for each entry on top of its texts (list node, table slot).
  static constexpr size_t kEntryOverhead = 256;

  // seed0/seed1: the hash secret; the engine passes random bits.
  RetransmissionCache(uint64_t seed0, uint64_t seed1, size_t maxEntries = kDefaultMaxEntries,
                      size_t maxBytes = kDefaultMaxBytes);

  // Records `packet`, sent to `destination` in answer to `received`.
  void Store(const SipMessage& received, std::string_view packet, Endpoint destination, int64_t now);

  // Looks `received` up. kResend: it repeats a message already answered and
  // the answer may be sent again (the resend is counted); kExhausted: it
  // repeats one whose answer has been resent 16 times (drop it); kMiss: new.
  CacheLookup Check(const SipMessage& received, int64_t now);

  // Drops entries stored more than 30000 ms before `now`.
  void Expire(int64_t now);
  void Clear();

  size_t size() const { return entries_.size(); }
  size_t bytes() const { return bytes_; }
  // Key comparisons made so far, for tests that check lookups stay cheap.
  uint64_t comparisons() const { return comparisons_; }

 private:
  struct Entry {
    std::string packet;
    Endpoint destination;
    bool wasRequest = true;
    int16_t statusCode = -1;
    std::string callId, cseq, via, to, from;
    int64_t storedAt = 0;
    unsigned resent = 0;
    uint64_t hash = 0;
    size_t cost = 0;
  };
  struct Key {
    bool wasRequest;
    int16_t statusCode;
    std::string_view callId, cseq, via, to, from;
    uint64_t hash;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return static_cast<size_t>(k.hash); }
  };
  struct KeyEqual {
    uint64_t* counter;
    bool operator()(const Key& a, const Key& b) const;
  };
  using List = std::list<Entry>;

  Key KeyOf(const SipMessage& message) const;
  static Key KeyOf(const Entry& entry);
  uint64_t HashOf(const Key& key) const;
  void EraseFront();

  uint64_t seed0_, seed1_;
  size_t maxEntries_, maxBytes_;
  size_t bytes_ = 0;
  uint64_t comparisons_ = 0;
  List entries_;  // oldest first
  std::unordered_map<Key, List::iterator, KeyHash, KeyEqual> index_;
};

}  // namespace telvano::sip
