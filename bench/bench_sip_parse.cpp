// Parsing typical SIP datagrams: this phone's parser beside libosip2 and
// sofia-sip on the same bytes, with a memchr pass over the bytes as the floor.
//
//   bench_sip_parse                      times (ns per message)
//   valgrind --tool=callgrind bench_sip_parse --instructions=N
//                                        runs each loop exactly N times so
//                                        that callgrind counts instructions
//                                        per message (divide by N)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
#include <osip2/osip.h>
#include <osipparser2/osip_parser.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>
}

#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"

#include "sip_messages.inc"

namespace {

using namespace telvano::sip;

struct Sample {
  const char* name;
  std::string_view bytes;
};
const Sample kSamples[] = {
    {"Invite", kInviteSdp},
    {"Register200", kRegister200},
    {"Options", kOptions},
};

bool TelvanoParse(std::string_view bytes) {
  std::optional<SipMessage> m = Parse(bytes.data(), bytes.size());
  benchmark::DoNotOptimize(m);
  return m.has_value() && !m->headers.empty();
}

// The parse plus what a receiver reads of every message: the identifiers,
// the From and To tags and the Request-URI's user.
bool TelvanoParseAndRead(std::string_view bytes) {
  std::optional<SipMessage> m = Parse(bytes.data(), bytes.size());
  if (!m) return false;
  std::string_view callId = Header(*m, "Call-ID", "i");
  std::string_view cseq = HeaderFull(*m, "CSeq");
  std::string_view via = Header(*m, "Via", "v");
  NameAddress from = ParseNameAddress(Header(*m, "From", "f"));
  NameAddress to = ParseNameAddress(Header(*m, "To", "t"));
  benchmark::DoNotOptimize(callId);
  benchmark::DoNotOptimize(cseq);
  benchmark::DoNotOptimize(via);
  benchmark::DoNotOptimize(from);
  benchmark::DoNotOptimize(to);
  if (m->IsRequest()) {
    SipUri uri = ParseUri(m->requestUri);
    benchmark::DoNotOptimize(uri);
  }
  benchmark::DoNotOptimize(Body(*m, "application/sdp"));
  return true;
}

bool OsipParse(std::string_view bytes) {
  osip_message_t* m = nullptr;
  if (osip_message_init(&m) != 0) return false;
  int rc = osip_message_parse(m, bytes.data(), bytes.size());
  benchmark::DoNotOptimize(m);
  osip_message_free(m);
  return rc == 0;
}

bool SofiaParse(std::string_view bytes) {
  msg_t* m = msg_make(sip_default_mclass(), 0, bytes.data(), static_cast<isize_t>(bytes.size()));
  if (m == nullptr) return false;
  sip_t* sip = sip_object(m);
  bool ok = sip != nullptr && sip->sip_call_id != nullptr && msg_extract_errors(m) == 0;
  benchmark::DoNotOptimize(sip);
  msg_destroy(m);
  return ok;
}

// The floor: one pass over the bytes looking for the line ends.
bool MemchrPass(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  size_t lines = 0;
  while (const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
    ++lines;
    p = static_cast<const char*>(hit) + 1;
  }
  benchmark::DoNotOptimize(lines);
  return lines > 0;
}

using ParseFunction = bool (*)(std::string_view);

template <ParseFunction F>
void Run(benchmark::State& state, std::string_view bytes) {
  if (!F(bytes)) {
    state.SkipWithError("parser rejected the message");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(F(bytes));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

struct Parser {
  const char* name;
  void (*run)(benchmark::State&, std::string_view);
  ParseFunction parse;
};
const Parser kParsers[] = {
    {"Telvano", Run<TelvanoParse>, TelvanoParse},
    {"TelvanoParseAndRead", Run<TelvanoParseAndRead>, TelvanoParseAndRead},
    {"Osip2", Run<OsipParse>, OsipParse},
    {"Sofia", Run<SofiaParse>, SofiaParse},
    {"Memchr", Run<MemchrPass>, MemchrPass},
};

// --instructions=N: each parser on each message N times, one marked
// function per pair so that callgrind's per-function totals give the count.
template <int P, int S>
__attribute__((noinline)) void CountLoop(long n) {
  for (long i = 0; i < n; ++i) benchmark::DoNotOptimize(kParsers[P].parse(kSamples[S].bytes));
}

template <int P>
void CountParser(long n) {
  CountLoop<P, 0>(n);
  CountLoop<P, 1>(n);
  CountLoop<P, 2>(n);
}

}  // namespace

int main(int argc, char** argv) {
  parser_init();
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--instructions=", 15) == 0) {
      long n = std::strtol(argv[i] + 15, nullptr, 10);
      CountParser<0>(n);
      CountParser<1>(n);
      CountParser<2>(n);
      CountParser<3>(n);
      CountParser<4>(n);
      return 0;
    }
  }
  for (const Sample& s : kSamples) {
    for (const Parser& p : kParsers) {
      std::string name = std::string(s.name) + "/" + p.name;
      std::string_view bytes = s.bytes;
      auto run = p.run;
      benchmark::RegisterBenchmark(name.c_str(), [run, bytes](benchmark::State& st) { run(st, bytes); });
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
