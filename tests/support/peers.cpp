#include "support/peers.h"

#include <atomic>
#include <fstream>
#include <sstream>

namespace telvano::test {

namespace {
std::string KamailioConfig(int port, const std::string& ctl, const std::map<std::string, std::string>& users) {
  std::ostringstream passwords;
  for (const auto& [user, password] : users) {
    passwords << "  if ($au == \"" << user << "\" || ($au == $null && $fU == \"" << user << "\")) $var(pw) = \""
              << password << "\";\n";
  }
  // The routing of Kamailio's stock configuration with what a test needs
  // taken out (NAT handling, accounting, presence, PSTN): the sanity checks
  // on every request and reply, retransmission handling, in-dialog requests
  // routed by their Route set only, record-routing of dialog-forming
  // requests, digest authentication against the user list above.
  std::ostringstream c;
  c << "#!KAMAILIO\n"
       "debug=2\nlog_stderror=yes\nfork=yes\nchildren=1\ndns=no\nrev_dns=no\nauto_aliases=no\n"
       "listen=udp:127.0.0.1:" << port << "\nalias=127.0.0.1:" << port << "\n"
       "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
       "loadmodule \"tm.so\"\nloadmodule \"tmx.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
       "loadmodule \"maxfwd.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
       "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"xlog.so\"\n"
       "loadmodule \"sanity.so\"\nloadmodule \"auth.so\"\nloadmodule \"ctl.so\"\nloadmodule \"kex.so\"\n"
       "loadmodule \"corex.so\"\n"
       "modparam(\"ctl\", \"binrpc\", \"unix:" << ctl << "\")\n"
       "modparam(\"rr\", \"append_fromtag\", 1)\n"
       "modparam(\"usrloc\", \"db_mode\", 0)\n"
       "modparam(\"sanity\", \"autodrop\", 0)\n"
       "request_route {\n"
       "  route(REQINIT);\n"
       "  if (is_method(\"CANCEL\")) { if (t_check_trans()) { route(RELAY); } exit; }\n"
       "  if (!is_method(\"ACK\")) {\n"
       "    if (t_precheck_trans()) { t_check_trans(); exit; }\n"
       "    t_check_trans();\n"
       "  }\n"
       "  route(WITHINDLG);\n"
       "  route(AUTH);\n"
       "  remove_hf(\"Route\");\n"
       "  if (is_method(\"INVITE|SUBSCRIBE\")) { record_route(); }\n"
       // Registrations are this server's whatever domain they name (tests
       // also reach it by an SRV record); other requests for other hosts
       // (here: other 127.x ports) are relayed.
       "  if (is_method(\"REGISTER\")) {\n"
       "    if (!save(\"location\")) { sl_reply_error(); }\n"
       "    exit;\n"
       "  }\n"
       "  if (uri != myself) { append_hf(\"P-Hint: outbound\\r\\n\"); route(RELAY); exit; }\n"
       "  if ($rU == $null) { sl_send_reply(\"484\",\"Address Incomplete\"); exit; }\n"
       "  if (!lookup(\"location\")) { sl_send_reply(\"404\",\"Not Found\"); exit; }\n"
       "  route(RELAY);\n"
       "}\n"
       "route[REQINIT] {\n"
       "  force_rport();\n"
       "  if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\",\"Too Many Hops\"); exit; }\n"
       "  if (is_method(\"OPTIONS\") && uri == myself && $rU == $null) { sl_send_reply(\"200\",\"Keepalive\"); exit; }\n"
       // The module has already answered (e.g. 400 "Content-Length mis-match").
       "  if (!sanity_check(\"17895\", \"7\")) { xlog(\"Malformed SIP request from $si:$sp\\n\"); exit; }\n"
       "}\n"
       "route[WITHINDLG] {\n"
       "  if (!has_totag()) return;\n"
       "  if (loose_route()) {\n"
       "    if (is_method(\"NOTIFY\")) { record_route(); }\n"
       "    route(RELAY);\n"
       "    exit;\n"
       "  }\n"
       "  if (is_method(\"ACK\")) {\n"
       "    if (t_check_trans()) { route(RELAY); }\n"
       "    exit;\n"
       "  }\n"
       "  sl_send_reply(\"404\",\"Not here\");\n"
       "  exit;\n"
       "}\n"
       "route[AUTH] {\n"
       "  $var(pw) = \"\"; route(PASSWORD);\n"
       "  if (is_method(\"REGISTER\")) {\n"
       "    if (!pv_www_authenticate(\"$td\", \"$var(pw)\", \"0\")) { www_challenge(\"$td\", \"0\"); exit; }\n"
       "    consume_credentials();\n"
       "  } else if (is_method(\"INVITE|MESSAGE|OPTIONS|SUBSCRIBE|REFER\")) {\n"
       "    if (!pv_proxy_authenticate(\"$fd\", \"$var(pw)\", \"0\")) { proxy_challenge(\"$fd\", \"0\"); exit; }\n"
       "    consume_credentials();\n"
       "  }\n"
       "}\n"
       "route[PASSWORD] {\n" << passwords.str() << "}\n"
       "route[RELAY] {\n"
       "  if (!($du == $null) && !($du =~ \"^sip:127\\.\")) { sl_send_reply(\"403\",\"Relay Forbidden\"); exit; }\n"
       "  if ($du == $null && !($ru =~ \"@127\\.\") && !($ru =~ \"^sip:127\\.\")) { sl_send_reply(\"403\",\"Relay Forbidden\"); exit; }\n"
       "  if (!t_relay()) { sl_reply_error(); }\n"
       "  exit;\n"
       "}\n"
       "reply_route {\n"
       "  if (!sanity_check(\"17604\", \"6\")) { xlog(\"Malformed SIP response from $si:$sp\\n\"); drop; }\n"
       "}\n";
  return c.str();
}

std::string Capture(const std::vector<std::string>& argv, const TempDir& dir, const std::string& name) {
  static std::atomic<int> counter{0};
  std::string log = dir / (name + std::to_string(counter++) + ".out");
  ChildProcess p;
  if (!p.Start(argv, log)) return "";
  p.WaitExit(std::chrono::milliseconds(5000));
  p.Stop();
  return ReadFile(log);
}
}  // namespace

bool KamailioServer::Start(const std::map<std::string, std::string>& users, int port) {
  port_ = port ? port : FreeUdpPort();
  ctlSocket_ = dir_ / "kamailio_ctl";
  std::string cfg = dir_ / "kamailio.cfg";
  std::string config = KamailioConfig(port_, ctlSocket_, users);
  if (oneTimeNonces_) config.insert(config.find("request_route {"), "modparam(\"auth\", \"one_time_nonce\", 1)\n");
  WriteFile(cfg, config);
  std::vector<std::string> argv = {"kamailio", "-DD", "-E", "-m", "32", "-M", "8", "-Y", dir_.path(),
                                   "-w", dir_.path(), "-f", cfg};
  if (!process_.Start(argv, dir_ / "kamailio.log")) return false;
  return WaitUntil([&] { return !process_.IsRunning() || DumpLocation().find("Domains") != std::string::npos; },
                   std::chrono::milliseconds(10000)) &&
         process_.IsRunning();
}

void KamailioServer::Stop() { process_.Stop(); }

std::string KamailioServer::DumpLocation() {
  return Capture({"kamcmd", "-s", "unix:" + ctlSocket_, "ul.dump"}, dir_, "kamcmd");
}

std::vector<std::string> KamailioServer::Contacts(const std::string& user) {
  std::vector<std::string> result;
  std::istringstream in(DumpLocation());
  std::string line;
  bool inUser = false;
  while (std::getline(in, line)) {
    auto pos = line.find("AoR: ");
    if (pos != std::string::npos) {
      inUser = line.substr(pos + 5) == user;
      continue;
    }
    pos = line.find("Address: ");
    if (inUser && pos != std::string::npos) result.push_back(line.substr(pos + 9));
  }
  return result;
}

bool StartSipp(ChildProcess& process, const TempDir& dir, const std::string& scenarioXml, const std::string& target,
               int localPort, const std::vector<std::string>& extra, int timeoutSeconds) {
  static std::atomic<int> counter{0};
  int n = counter++;
  std::string scenario = dir / ("scenario" + std::to_string(n) + ".xml");
  WriteFile(scenario, scenarioXml);
  if (localPort == 0) localPort = FreeUdpPort();
  std::vector<std::string> argv = {"sipp", "-sf", scenario, "-i", "127.0.0.1", "-mi", "127.0.0.1", "-ci",
                                   "127.0.0.1", "-cp", std::to_string(FreeUdpPort()), "-p", std::to_string(localPort),
                                   "-m", "1", "-timeout", std::to_string(timeoutSeconds) + "s", "-timeout_error",
                                   "-nostdin", "-trace_err", "-error_file", dir / ("sipp_errors" + std::to_string(n) + ".log")};
  for (const auto& e : extra) argv.push_back(e);
  argv.push_back(target);
  return process.Start(argv, dir / ("sipp" + std::to_string(n) + ".out"), {}, dir.path());
}

SippRun RunSipp(const TempDir& dir, const std::string& scenarioXml, const std::string& target, int localPort,
                const std::vector<std::string>& extra, std::chrono::milliseconds limit) {
  SippRun run;
  ChildProcess p;
  int timeoutSeconds = static_cast<int>(limit.count() / 1000);
  if (timeoutSeconds < 1) timeoutSeconds = 1;
  if (!StartSipp(p, dir, scenarioXml, target, localPort, extra, timeoutSeconds)) return run;
  run.exitCode = p.WaitExit(limit + std::chrono::milliseconds(5000));
  if (run.exitCode == -1) run.exitCode = p.Stop();
  run.output = p.Output();
  return run;
}

}  // namespace telvano::test
