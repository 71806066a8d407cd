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
// Each entry is one allocation: its links, the key fields and the answer's
// bytes. Lookups go through a hash table whose hash is keyed with a
// per-instance secret (SipHash-1-3), so their cost does not grow with the
// number of entries and chosen inputs cannot pile entries into one bucket.
//
// Memory is bounded whatever the rate of requests, in two shares: the
// answers of calls and dialogs (a Line's 180 and 200, in-dialog answers,
// ACKs), and the engine's own answers to requests outside any dialog. When
// a new entry would pass its share's byte or entry bound, the oldest
// entries of that share go first, so a flood of requests the engine refuses
// on its own never pushes out what a call needs to answer its repeats. The
// shares hold 2 MiB and 6 MiB, entries and table included: the whole 30 s
// of a call's messages, and of hundreds of refused requests per second
// (under a faster flood, the refusals of the last second or so).
//
// Not thread-safe: the engine holds its cache lock around every call.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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
  // Whose answer an entry holds; each has its own share of the memory.
  enum Share { kDialog, kOutsideDialog, kShares };

  struct Limits {
    size_t bytes[kShares] = {2u << 20, 6u << 20};
    size_t entries[kShares] = {8192, 24576};
  };

  static constexpr unsigned kMaxResends = 16;
  static constexpr int64_t kLifetimeMs = 30000;

  // seed0/seed1: the hash secret; the engine passes random bits.
  RetransmissionCache(uint64_t seed0, uint64_t seed1);
  RetransmissionCache(uint64_t seed0, uint64_t seed1, Limits limits);
  ~RetransmissionCache();
  RetransmissionCache(const RetransmissionCache&) = delete;
  RetransmissionCache& operator=(const RetransmissionCache&) = delete;

  // Records `packet`, sent to `destination` in answer to `received`.
  void Store(const SipMessage& received, std::string_view packet, Endpoint destination, int64_t now,
             Share share = kDialog);

  // Looks `received` up. kResend: it repeats a message already answered and
  // the answer may be sent again (the resend is counted); kExhausted: it
  // repeats one whose answer has been resent 16 times (drop it); kMiss: new.
  CacheLookup Check(const SipMessage& received, int64_t now);

  // Drops entries stored more than 30000 ms before `now`.
  void Expire(int64_t now);
  void Clear();

  size_t size() const { return shares_[kDialog].entries + shares_[kOutsideDialog].entries; }
  // Bytes held by a share: its entries with their allocation overhead and
  // their part of the table.
  size_t bytes(Share share) const { return shares_[share].bytes; }
  size_t bytes() const { return bytes(kDialog) + bytes(kOutsideDialog); }
  // Key comparisons made so far, for tests that check lookups stay cheap.
  uint64_t comparisons() const { return comparisons_; }

 private:
  struct Entry;
  struct Key {
    bool wasRequest;
    int16_t statusCode;
    std::string_view callId, cseq, via, to, from;
    uint64_t hash;
  };
  // A share's entries, oldest first, with what they cost.
  struct ShareList {
    Entry* oldest = nullptr;
    Entry* newest = nullptr;
    size_t entries = 0;
    size_t bytes = 0;
  };

  Key KeyOf(const SipMessage& message) const;
  uint64_t HashOf(const Key& key) const;
  bool Matches(const Entry& entry, const Key& key);
  Entry** Slot(const Key& key);
  void Unlink(Entry* entry);
  void Free(Entry* entry);
  void Grow();

  uint64_t seed0_, seed1_;
  Limits limits_;
  ShareList shares_[kShares];
  std::vector<Entry*> buckets_;  // chains of entries; a power of two long
  uint64_t comparisons_ = 0;
};

}  // namespace telvano::sip
