#include "sip/retransmission_cache.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

bool RetransmissionCache::KeyEqual::operator()(const Key& a, const Key& b) const {
  ++*counter;
  return a.hash == b.hash && a.wasRequest == b.wasRequest && a.statusCode == b.statusCode &&
         a.callId == b.callId && a.cseq == b.cseq && a.via == b.via && a.to == b.to && a.from == b.from;
}

RetransmissionCache::RetransmissionCache(uint64_t seed0, uint64_t seed1, size_t maxEntries, size_t maxBytes)
    : seed0_(seed0),
      seed1_(seed1),
      maxEntries_(std::max<size_t>(maxEntries, 1)),
      maxBytes_(maxBytes),
      index_(64, KeyHash{}, KeyEqual{&comparisons_}) {}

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

RetransmissionCache::Key RetransmissionCache::KeyOf(const Entry& e) {
  return Key{e.wasRequest, e.statusCode, e.Get(kCallId), e.Get(kCSeq), e.Get(kVia), e.Get(kTo), e.Get(kFrom),
             e.hash};
}

void RetransmissionCache::EraseFront() {
  List::iterator it = entries_.begin();
  index_.erase(it);
  bytes_ -= it->cost;
  entries_.erase(it);
}

void RetransmissionCache::Expire(int64_t now) {
  while (!entries_.empty() && now - entries_.front().storedAt > kLifetimeMs) EraseFront();
}

void RetransmissionCache::Clear() {
  index_.clear();
  entries_.clear();
  bytes_ = 0;
}

void RetransmissionCache::Store(const SipMessage& received, std::string_view packet, Endpoint destination,
                                int64_t now) {
  Expire(now);
  Key key = KeyOf(received);
  auto found = index_.find(key);
  if (found != index_.end()) {
    List::iterator old = *found;
    index_.erase(found);
    bytes_ -= old->cost;
    entries_.erase(old);
  }
  Entry e;
  const std::string_view fields[kFields] = {packet, key.callId, key.cseq, key.via, key.to, key.from};
  size_t total = 0;
  for (std::string_view f : fields) total += f.size();
  e.cost = kEntryOverhead + total;
  if (e.cost > maxBytes_) return;  // larger than the whole cache may hold
  e.text.reserve(total);
  for (int f = 0; f < kFields; ++f) {
    e.text.append(fields[f]);
    e.ends[f] = static_cast<uint32_t>(e.text.size());
  }
  e.destination = destination;
  e.wasRequest = key.wasRequest;
  e.statusCode = key.statusCode;
  e.storedAt = now;
  e.hash = key.hash;
  while (!entries_.empty() && (entries_.size() + 1 > maxEntries_ || bytes_ + e.cost > maxBytes_)) EraseFront();
  bytes_ += e.cost;
  entries_.push_back(std::move(e));
  index_.insert(std::prev(entries_.end()));
}

CacheLookup RetransmissionCache::Check(const SipMessage& received, int64_t now) {
  Expire(now);
  CacheLookup out;
  if (entries_.empty()) return out;
  auto found = index_.find(KeyOf(received));
  if (found == index_.end()) return out;
  Entry& e = **found;
  if (e.resent >= kMaxResends) {
    out.result = CacheLookup::kExhausted;
    return out;
  }
  ++e.resent;
  out.result = CacheLookup::kResend;
  out.packet = e.Get(kPacket);
  out.destination = e.destination;
  return out;
}

}  // namespace telvano::sip
