// The update check: the version file read from a real HTTP server on
// 127.0.0.1, the offer rules against "LastCheckVersion", and the periodic
// offers by the calendar.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/settings_keys.h"
#include "setup/update/update_check.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano {
namespace {

namespace fs = std::filesystem;

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

class NoWindow : public DownloadProgress {
 public:
  void SetLine(int, const std::string&) override {}
  void SetProgress(double) override {}
  bool PumpMessages() override { return cancel; }
  bool cancel = false;
};

// What the user was asked and shown; answers with `answer`.
struct ScriptedUser {
  UpdateAnswer answer = UpdateAnswer::kNo;
  int asked = 0;
  int toldCurrent = 0;
  std::vector<std::string> opened;
  UpdateCheckView View() {
    return {[this] {
              ++asked;
              return answer;
            },
            [this] { ++toldCurrent; }, [this](const std::string& a) { opened.push_back(a); }};
  }
};

TEST(UpdateCheckTest, AvailableVersionIsTheNumberAfterVersionTimesHundred) {
  struct {
    const char* response;
    int version;
  } cases[] = {
      {"version=2.10&info=http://x/", 210}, {"version=0.5", 50},     {"version=2.05", 205},
      {"a=1\r\nversion=3\r\n", 300},        {"version=2.029", 202},  {"version=", -1},
      {"nothing here", -1},                 {"version=.5", 50},      {"version=99999999999.99", 1000000099},
  };
  for (const auto& c : cases) EXPECT_EQ(AvailableVersion(c.response), c.version) << c.response;
}

TEST(UpdateCheckTest, InformationAddressIsOnlyAWebAddress) {
  EXPECT_EQ(InformationAddress("version=2.10&info=http://orrisfield.test/new&x=1"), "http://orrisfield.test/new");
  EXPECT_EQ(InformationAddress("info=https://a.test/b\r\n"), "https://a.test/b");
  EXPECT_EQ(InformationAddress("info=file:///etc/passwd&"), "");
  EXPECT_EQ(InformationAddress("info=-option"), "");
  EXPECT_EQ(InformationAddress("version=2.10"), "");
}

TEST(UpdateCheckTest, OffersFollowTheVersionToldLast) {
  test::MemorySettings settings;
  ScriptedUser user;
  const std::string newer = "version=2.10&info=http://orrisfield.test/v210&";
  // A silent check offers 2.10; declining keeps "LastCheckVersion" at 202,
  // so the next silent check offers it again.
  JudgeVersionResponse(newer, true, settings, user.View());
  EXPECT_EQ(user.asked, 1);
  EXPECT_EQ(settings.Read(setting::kLastCheckVersion), 202);
  user.answer = UpdateAnswer::kCancel;
  JudgeVersionResponse(newer, true, settings, user.View());
  EXPECT_EQ(user.asked, 2);
  EXPECT_TRUE(user.opened.empty());
  // Accepting opens the page and records 210: not offered silently again.
  user.answer = UpdateAnswer::kYes;
  JudgeVersionResponse(newer, true, settings, user.View());
  EXPECT_EQ(user.opened, std::vector<std::string>{"http://orrisfield.test/v210"});
  EXPECT_EQ(settings.Read(setting::kLastCheckVersion), 210);
  JudgeVersionResponse(newer, true, settings, user.View());
  EXPECT_EQ(user.asked, 3);
  EXPECT_EQ(user.toldCurrent, 0);  // silent checks never say so
  // An explicit check compares with this program's own version.
  JudgeVersionResponse(newer, false, settings, user.View());
  EXPECT_EQ(user.asked, 4);
  JudgeVersionResponse("version=2.02", false, settings, user.View());
  EXPECT_EQ(user.toldCurrent, 1);
  // Below 1.00 is no version at all: nothing, not even "up-to-date".
  JudgeVersionResponse("version=0.5", false, settings, user.View());
  JudgeVersionResponse("no number", false, settings, user.View());
  EXPECT_EQ(user.asked, 4);
  EXPECT_EQ(user.toldCurrent, 1);
}

TEST(UpdateCheckTest, PeriodicOffersByTheCalendar) {
  test::MemorySettings settings;
  const int64_t t0 = 1700000000;
  const int64_t day = 86400;
  EXPECT_EQ(DuePeriodicOffer(settings, t0), PeriodicOffer::kNothing);  // both dates set now
  EXPECT_EQ(settings.Read(setting::kRelatedPDate), t0);
  EXPECT_EQ(settings.Read(setting::kVCheckDate), t0);
  EXPECT_EQ(DuePeriodicOffer(settings, t0 + 45 * day), PeriodicOffer::kNothing);  // not more than 45 days
  EXPECT_EQ(DuePeriodicOffer(settings, t0 + 45 * day + 1), PeriodicOffer::kRelatedPrograms);
  EXPECT_TRUE(settings.Read(setting::kRelatedPCheck));
  EXPECT_EQ(DuePeriodicOffer(settings, t0 + 46 * day), PeriodicOffer::kNothing);  // offered once only
  EXPECT_EQ(DuePeriodicOffer(settings, t0 + 90 * day + 1), PeriodicOffer::kSilentUpdateCheck);
  EXPECT_EQ(settings.Read(setting::kVCheckDate), t0 + 90 * day + 1);
  EXPECT_EQ(DuePeriodicOffer(settings, t0 + 91 * day), PeriodicOffer::kNothing);
}

TEST(UpdateCheckTest, RelatedOfferTakesTheTurnOfAnUpdateCheckDueTheSameTime) {
  test::MemorySettings settings;
  settings.Write(setting::kRelatedPDate, 1000);
  settings.Write(setting::kVCheckDate, 1000);
  EXPECT_EQ(DuePeriodicOffer(settings, 1000 + 7776001), PeriodicOffer::kRelatedPrograms);
  EXPECT_EQ(settings.Read(setting::kVCheckDate), 1000);
  EXPECT_EQ(DuePeriodicOffer(settings, 1000 + 7776002), PeriodicOffer::kSilentUpdateCheck);
}

TEST(UpdateCheckTest, VersionFileFromAWebServer) {
  test::TempDir dir;
  fs::create_directories(dir / "versions");
  test::WriteFile(dir / "versions/telvano.txt",
                  "version=2.10&info=http://orrisfield.test/v210&\n" + std::string(2000, '#'));
  int port = test::FreeTcpPort();
  test::ChildProcess server;
  ASSERT_TRUE(server.Start({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                            "--directory", dir.path()},
                           dir / "web.log"));
  ASSERT_TRUE(test::WaitUntil([&] { return Accepts(port); }, std::chrono::seconds(10)));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(VersionFileUrl(host), "http://" + host + "/versions/telvano.txt");
  NoWindow window;
  std::string response;
  ASSERT_EQ(FetchVersionFile(window, VersionFileUrl(host), &response), kDownloadDone);
  EXPECT_EQ(response.size(), 511u);  // headers included
  EXPECT_NE(response.find("HTTP/1.0 200"), std::string::npos);
  EXPECT_EQ(AvailableVersion(response), 210);
  // A missing file, a closed port and a cancel all end the check.
  EXPECT_EQ(FetchVersionFile(window, "http://" + host + "/versions/none.txt", &response), kDownloadFailed);
  EXPECT_EQ(FetchVersionFile(window, VersionFileUrl("127.0.0.1:" + std::to_string(test::FreeTcpPort())), &response),
            kDownloadFailed);
  window.cancel = true;
  EXPECT_EQ(FetchVersionFile(window, VersionFileUrl(host), &response), kDownloadCancelled);
}

}  // namespace
}  // namespace telvano
