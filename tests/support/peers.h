#pragma once
// Independent peers the end-to-end tests run on 127.0.0.1: Kamailio as
// registrar and proxy with digest authentication, and sipp scenarios.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace telvano::test {

// Kamailio from a generated configuration shaped like its stock one: the
// sanity checks on every request and reply (a wrong Content-Length gets 400
// "Content-Length mis-match"), record-routing of INVITE and SUBSCRIBE,
// in-dialog requests routed by their Route set (404 without one); a plain
// user list (user -> password) checked with digest on REGISTER (401) and on
// INVITE, MESSAGE, OPTIONS, SUBSCRIBE and REFER (407); an in-memory
// location table readable through kamcmd; requests for other hosts
// relayed, but only to 127.x literals.
class KamailioServer {
 public:
  explicit KamailioServer(const TempDir& dir) : dir_(dir) {}
  ~KamailioServer() { Stop(); }

  // Before Start: each nonce is accepted once only (the auth module's
  // "one_time_nonce"), so every request carrying an old nonce is challenged
  // again with a fresh one, as registrars with that protection do.
  void UseOneTimeNonces() { oneTimeNonces_ = true; }
  // Starts on udp:127.0.0.1:port (a free port when 0); true once it answers
  // control requests.
  bool Start(const std::map<std::string, std::string>& users, int port = 0);
  void Stop();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The output of "kamcmd ul.dump" (the location table).
  std::string DumpLocation();
  // The contact addresses registered for `user` ("sip:alice@127.0.0.1:5069").
  std::vector<std::string> Contacts(const std::string& user);
  std::string Log() const { return process_.Output(); }

 private:
  const TempDir& dir_;
  ChildProcess process_;
  int port_ = 0;
  std::string ctlSocket_;
  bool oneTimeNonces_ = false;
};

// A sipp run of one scenario file. Always bound to 127.0.0.1 (control
// socket too) with a call count and a time-out.
struct SippRun {
  int exitCode = -1;  // 0 all calls succeeded
  std::string output;
  std::string errors;  // contents of the error trace, if any
};

// Runs sipp with `scenarioXml` written to a file in `dir`, against
// `target` ("127.0.0.1:5069"), from local port `localPort` (0: free port),
// with `extra` arguments. Blocks until sipp ends (at most `limit`).
SippRun RunSipp(const TempDir& dir, const std::string& scenarioXml, const std::string& target, int localPort = 0,
                const std::vector<std::string>& extra = {},
                std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

// The same, started in the background: the caller waits with WaitExit.
bool StartSipp(ChildProcess& process, const TempDir& dir, const std::string& scenarioXml, const std::string& target,
               int localPort, const std::vector<std::string>& extra = {}, int timeoutSeconds = 30);

}  // namespace telvano::test
