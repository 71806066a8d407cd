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
// The default bound is sized for a flood as well as for normal traffic: a
// peer repeats an unanswered request after 0.5 s, 1.5 s, 3.5 s, ... for up to
// 32 s, so an entry must outlive several seconds even at the highest rates
// the engine answers (40 000 requests per second and more on loopback), and
// the full 30 s at a busy but realistic rate. 131072 entries hold 3.3 s at
// 40 000/s, 6.5 s at 20 000/s and the whole lifetime up to about 4 300
// requests per second. An answer with its keys takes about 0.7 KiB (a full
// table is about 90 MiB of the phone's memory), so the 160 MiB byte bound is
// reached only when answers are unusually large (SDP bodies, long headers)
// and then cuts the entry count instead of letting memory grow.
//
// Not thread-safe: the engine holds its cache lock around every call.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_set>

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
  static constexpr size_t kDefaultMaxEntries = 131072;
  static constexpr size_t kDefaultMaxBytes = 160u << 20;
  // Bytes counted for each entry on top of its texts: the entry itself with
  // its list node, the table node and slot, the allocator's headers.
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
  // One allocation per entry: the packet followed by the key texts.
  enum Field { kPacket, kCallId, kCSeq, kVia, kTo, kFrom, kFields };
  struct Entry {
    std::string text;
    uint32_t ends[kFields] = {};  // where each field ends in `text`
    Endpoint destination;
    bool wasRequest = true;
    int16_t statusCode = -1;
    unsigned resent = 0;
    int64_t storedAt = 0;
    uint64_t hash = 0;
    size_t cost = 0;
    std::string_view Get(Field f) const {
      const uint32_t begin = f == kPacket ? 0 : ends[f - 1];
      return std::string_view(text).substr(begin, ends[f] - begin);
    }
  };
  struct Key {
    bool wasRequest;
    int16_t statusCode;
    std::string_view callId, cseq, via, to, from;
    uint64_t hash;
  };
  using List = std::list<Entry>;
  // The table holds list positions and finds them by Key as well.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(const Key& k) const { return static_cast<size_t>(k.hash); }
    size_t operator()(List::iterator it) const { return static_cast<size_t>(it->hash); }
  };
  struct KeyEqual {
    using is_transparent = void;
    uint64_t* counter;
    bool operator()(const Key& a, const Key& b) const;
    bool operator()(const Key& a, List::iterator b) const { return (*this)(a, KeyOf(*b)); }
    bool operator()(List::iterator a, const Key& b) const { return (*this)(KeyOf(*a), b); }
    bool operator()(List::iterator a, List::iterator b) const { return a == b; }
  };

  Key KeyOf(const SipMessage& message) const;
  static Key KeyOf(const Entry& entry);
  uint64_t HashOf(const Key& key) const;
  void EraseFront();

  uint64_t seed0_, seed1_;
  size_t maxEntries_, maxBytes_;
  size_t bytes_ = 0;
  uint64_t comparisons_ = 0;
  List entries_;  // oldest first
  std::unordered_set<List::iterator, KeyHash, KeyEqual> index_;
};

}  // namespace telvano::sip
