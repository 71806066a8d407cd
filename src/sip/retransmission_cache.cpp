#include "sip/retransmission_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace telvano::sip {
namespace {

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3, fed in pieces.
class SipHasher {
 public:
  SipHasher(uint64_t k0, uint64_t k1)
      : v0_(0x736f6d6570736575ULL ^ k0), v1_(0x646f72616e646f6dULL ^ k1),
        v2_(0x6c7967656e657261ULL ^ k0), v3_(0x7465646279746573ULL ^ k1) {}

  void Add(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    length_ += size;
    while (size > 0) {
      size_t take = std::min(size, 8 - filled_);
      std::memcpy(buffer_ + filled_, p, take);
      filled_ += take;
      p += take;
      size -= take;
      if (filled_ == 8) {
        uint64_t m;
        std::memcpy(&m, buffer_, 8);
        Compress(m);
        filled_ = 0;
      }
    }
  }
  // A text with its length in front, so that field borders are part of the hash.
  void AddText(std::string_view text) {
    uint64_t n = text.size();
    Add(&n, sizeof n);
    Add(text.data(), text.size());
  }

  uint64_t Finish() {
    uint64_t m = static_cast<uint64_t>(length_ & 0xff) << 56;
    for (size_t i = 0; i < filled_; ++i) m |= static_cast<uint64_t>(buffer_[i]) << (8 * i);
    Compress(m);
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) Round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void Round() {
    v0_ += v1_; v1_ = Rotl(v1_, 13); v1_ ^= v0_; v0_ = Rotl(v0_, 32);
    v2_ += v3_; v3_ = Rotl(v3_, 16); v3_ ^= v2_;
    v0_ += v3_; v3_ = Rotl(v3_, 21); v3_ ^= v0_;
    v2_ += v1_; v1_ = Rotl(v1_, 17); v1_ ^= v2_; v2_ = Rotl(v2_, 32);
  }
  void Compress(uint64_t m) {
    v3_ ^= m;
    Round();
    v0_ ^= m;
  }

  uint64_t v0_, v1_, v2_, v3_;
  unsigned char buffer_[8] = {};
  size_t filled_ = 0;
  uint64_t length_ = 0;
};

std::string_view Limit(std::string_view text) { return text.substr(0, kMaxText); }

enum Field { kPacket, kCallId, kCSeq, kVia, kTo, kFrom, kFields };

// What the allocator adds to a block, and the entry's part of the table
// (one slot, the table being at most twice as long as the entries).
constexpr size_t kAllocatorOverhead = 16;
constexpr size_t kTableCost = 2 * sizeof(void*);
constexpr size_t kInitialBuckets = 64;

}  // namespace

// The header of an entry's one allocation; the packet and the key texts
// follow it, in Field order.
struct RetransmissionCache::Entry {
  Entry* older;
  Entry* newer;
  Entry* nextInBucket;
  uint64_t hash;
  int64_t storedAt;
  Endpoint destination;
  uint32_t ends[kFields];  // where each field ends, counted from the packet's start
  uint32_t cost;
  int16_t statusCode;
  uint8_t resent;
  bool wasRequest;
  uint8_t share;

  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view Get(Field f) const {
    const uint32_t begin = f == kPacket ? 0 : ends[f - 1];
    return std::string_view(Text() + begin, ends[f] - begin);
  }
};

RetransmissionCache::RetransmissionCache(uint64_t seed0, uint64_t seed1)
    : RetransmissionCache(seed0, seed1, Limits()) {}

RetransmissionCache::RetransmissionCache(uint64_t seed0, uint64_t seed1, Limits limits)
    : seed0_(seed0), seed1_(seed1), limits_(limits), buckets_(kInitialBuckets, nullptr) {}

RetransmissionCache::~RetransmissionCache() { Clear(); }

uint64_t RetransmissionCache::HashOf(const Key& k) const {
  SipHasher h(seed0_, seed1_);
  unsigned char head[3] = {static_cast<unsigned char>(k.wasRequest),
                           static_cast<unsigned char>(static_cast<uint16_t>(k.statusCode) & 0xff),
                           static_cast<unsigned char>(static_cast<uint16_t>(k.statusCode) >> 8)};
  h.Add(head, sizeof head);
  h.AddText(k.callId);
  h.AddText(k.cseq);
  h.AddText(k.via);
  h.AddText(k.to);
  h.AddText(k.from);
  return h.Finish();
}

RetransmissionCache::Key RetransmissionCache::KeyOf(const SipMessage& m) const {
  Key k;
  k.wasRequest = m.IsRequest();
  // A request's status is -1 whatever was parsed; only responses compare it.
  k.statusCode = k.wasRequest ? int16_t{-1} : m.statusCode;
  k.callId = Limit(Header(m, "Call-ID", "i"));
  k.cseq = Limit(HeaderFull(m, "CSeq"));
  k.via = Limit(Header(m, "Via", "v"));
  k.to = Limit(Header(m, "To", "t"));
  k.from = Limit(Header(m, "From", "f"));
  k.hash = HashOf(k);
  return k;
}

bool RetransmissionCache::Matches(const Entry& e, const Key& k) {
  ++comparisons_;
  return e.hash == k.hash && e.wasRequest == k.wasRequest && e.statusCode == k.statusCode &&
         e.Get(kCallId) == k.callId && e.Get(kCSeq) == k.cseq && e.Get(kVia) == k.via && e.Get(kTo) == k.to &&
         e.Get(kFrom) == k.from;
}

// The link that points at the entry matching `key`, or at the end of its
// bucket's chain.
RetransmissionCache::Entry** RetransmissionCache::Slot(const Key& key) {
  Entry** at = &buckets_[key.hash & (buckets_.size() - 1)];
  while (*at && !Matches(**at, key)) at = &(*at)->nextInBucket;
  return at;
}

// Takes the entry out of its share's list and its bucket.
void RetransmissionCache::Unlink(Entry* e) {
  ShareList& list = shares_[e->share];
  (e->older ? e->older->newer : list.oldest) = e->newer;
  (e->newer ? e->newer->older : list.newest) = e->older;
  --list.entries;
  list.bytes -= e->cost;
  Entry** at = &buckets_[e->hash & (buckets_.size() - 1)];
  while (*at != e) at = &(*at)->nextInBucket;
  *at = e->nextInBucket;
}

void RetransmissionCache::Free(Entry* e) {
  Unlink(e);
  e->~Entry();
  ::operator delete(e);
}

// Doubles the table once it holds more entries than buckets.
void RetransmissionCache::Grow() {
  std::vector<Entry*> larger(buckets_.size() * 2, nullptr);
  for (Entry*& head : buckets_) {
    while (head) {
      Entry* e = head;
      head = e->nextInBucket;
      Entry*& into = larger[e->hash & (larger.size() - 1)];
      e->nextInBucket = into;
      into = e;
    }
  }
  buckets_.swap(larger);
}

void RetransmissionCache::Expire(int64_t now) {
  for (ShareList& list : shares_) {
    while (list.oldest && now - list.oldest->storedAt > kLifetimeMs) Free(list.oldest);
  }
}

void RetransmissionCache::Clear() {
  for (ShareList& list : shares_) {
    while (list.oldest) Free(list.oldest);
  }
}

void RetransmissionCache::Store(const SipMessage& received, std::string_view packet, Endpoint destination,
                                int64_t now, Share share) {
  Expire(now);
  const Key key = KeyOf(received);
  if (Entry* old = *Slot(key)) Free(old);
  const std::string_view fields[kFields] = {packet, key.callId, key.cseq, key.via, key.to, key.from};
  size_t total = 0;
  for (std::string_view f : fields) total += f.size();
  const size_t block = sizeof(Entry) + total;
  const size_t cost = ((block + 15) & ~size_t{15}) + kAllocatorOverhead + kTableCost;
  ShareList& list = shares_[share];
  const size_t maxBytes = limits_.bytes[share], maxEntries = limits_.entries[share];
  if (cost > maxBytes || maxEntries == 0 || total > UINT32_MAX) return;  // more than the whole share may hold
  while (list.oldest && (list.bytes + cost > maxBytes || list.entries + 1 > maxEntries)) Free(list.oldest);

  Entry* e = new (::operator new(block)) Entry{};
  char* text = const_cast<char*>(e->Text());
  size_t at = 0;
  for (int f = 0; f < kFields; ++f) {
    if (!fields[f].empty()) std::memcpy(text + at, fields[f].data(), fields[f].size());
    at += fields[f].size();
    e->ends[f] = static_cast<uint32_t>(at);
  }
  e->hash = key.hash;
  e->storedAt = now;
  e->destination = destination;
  e->cost = static_cast<uint32_t>(cost);
  e->statusCode = key.statusCode;
  e->wasRequest = key.wasRequest;
  e->share = static_cast<uint8_t>(share);

  e->older = list.newest;
  (list.newest ? list.newest->newer : list.oldest) = e;
  list.newest = e;
  ++list.entries;
  list.bytes += cost;
  if (size() > buckets_.size()) Grow();
  Entry*& head = buckets_[e->hash & (buckets_.size() - 1)];
  e->nextInBucket = head;
  head = e;
}

CacheLookup RetransmissionCache::Check(const SipMessage& received, int64_t now) {
  Expire(now);
  CacheLookup out;
  if (size() == 0) return out;
  Entry* e = *Slot(KeyOf(received));
  if (!e) return out;
  if (e->resent >= kMaxResends) {
    out.result = CacheLookup::kExhausted;
    return out;
  }
  ++e->resent;
  out.result = CacheLookup::kResend;
  out.packet = e->Get(kPacket);
  out.destination = e->destination;
  return out;
}

}  // namespace telvano::sip
