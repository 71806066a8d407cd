#include "foundation/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs/files.h"
#include "support/test_env.h"

namespace telvano {
namespace {

constexpr const char* kUserRoot = "HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\";
constexpr const char* kMachineRoot = "HKEY_LOCAL_MACHINE\\Software\\Orrisfield\\Telvano\\";

class SettingsStoreTest : public ::testing::Test {
 protected:
  SettingsStoreTest() : store_(HomePaths::Under(dir_.path())) {}

  // Writes a hive file by hand, as an installer or an older version would.
  void WriteHive(const std::string& file, const std::string& body) {
    test::WriteFile(dir_ / file, "REGEDIT4\n\n" + body);
  }

  test::TempDir dir_;
  SettingsStore store_;
};

TEST_F(SettingsStoreTest, UserHiveWinsAndUserOnlyReadersIgnoreTheMachine) {
  WriteHive("user.reg", std::string("[") + kUserRoot + "Settings]\n\"Both\"=\"user\"\n\"Empty\"=\"\"\n");
  WriteHive("machine.reg", std::string("[") + kMachineRoot + "Settings]\n\"Both\"=\"machine\"\n"
                               "\"MachineOnly\"=\"7\"\n\"Empty\"=\"5\"\n");
  EXPECT_EQ(store_.ReadText("Settings", "Both", "d"), "user");
  EXPECT_EQ(store_.ReadText("Settings", "MachineOnly", "d"), "7");
  EXPECT_EQ(store_.ReadInt("Settings", "MachineOnly", 3), 7);
  EXPECT_EQ(store_.ReadUserText("Settings", "MachineOnly", "d"), "d");
  EXPECT_EQ(store_.ReadUserInt("Settings", "MachineOnly", 3), 3);
  EXPECT_EQ(store_.ReadMachineText("Settings", "Both", "d"), "machine");
  // An empty user value exists for the text reader and hides the machine
  // value; the typed readers take it as absent and return their default.
  EXPECT_EQ(store_.ReadText("Settings", "Empty", "d"), "");
  EXPECT_EQ(store_.ReadInt("Settings", "Empty", 42), 42);
  EXPECT_TRUE(store_.ReadBool("Settings", "Empty", true));
  EXPECT_EQ(store_.ReadText("Nowhere", "Nothing", "def"), "def");
}

// The store reuses parsed copies of the hives; every read still sees what
// another store (in the phone: the options dialog, another process) wrote
// just before, in either hive.
TEST_F(SettingsStoreTest, EveryReadSeesWhatAnotherStoreWroteJustBefore) {
  SettingsStore other(HomePaths::Under(dir_.path()));
  for (int i = 0; i < 3; ++i) {
    other.WriteUserInt("SIP", "Quality", i);
    EXPECT_EQ(store_.ReadInt("SIP", "Quality", -1), i);
    other.WriteMachineInt("SIP", "Active", i);
    EXPECT_EQ(store_.ReadInt("SIP", "Active", -1), i);
  }
  other.WriteMachineInt("SIP", "Quality", 9);
  other.DeleteUserValue("SIP", "Quality");
  EXPECT_EQ(store_.ReadInt("SIP", "Quality", -1), 9);
  store_.WriteUserInt("SIP", "Quality", 4);
  EXPECT_EQ(other.ReadInt("SIP", "Quality", -1), 4);
}

struct TypedCase {
  const char* stored;
  int asInt;
  bool asBool;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << '"' << c.stored << '"'; }

class TypedReadTest : public SettingsStoreTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedReadTest, ConvertsStoredText) {
  const TypedCase& c = GetParam();
  store_.WriteUserText("Settings", "V", c.stored);
  EXPECT_EQ(store_.ReadUserInt("Settings", "V", 99), c.asInt) << c.stored;
  EXPECT_EQ(store_.ReadUserBool("Settings", "V", false), c.asBool) << c.stored;
  EXPECT_EQ(store_.ReadUserBool("Settings", "V", true), c.asBool) << c.stored;
}

INSTANTIATE_TEST_SUITE_P(Texts, TypedReadTest,
                         ::testing::Values(TypedCase{"0", 0, false}, TypedCase{"00", 0, false},
                                           TypedCase{"0abc", 0, false}, TypedCase{"1", 1, true},
                                           TypedCase{"2", 2, true}, TypedCase{"yes", 0, true},
                                           TypedCase{"abc", 0, true}, TypedCase{"-5", -5, true},
                                           TypedCase{" 12x", 12, true}, TypedCase{"99999999999", 2147483647, true},
                                           TypedCase{"-99999999999", -2147483647 - 1, true}));

TEST_F(SettingsStoreTest, WritersUseTheDocumentedTextForms) {
  store_.WriteInt("Settings", "PlayVolume", -12);
  store_.WriteBool("Settings", "UseAGC", false);
  store_.WriteUserBool("Settings", "ShowStatus", true);
  EXPECT_EQ(store_.ReadMachineText("Settings", "PlayVolume", ""), "-12");
  EXPECT_EQ(store_.ReadUserText("Settings", "PlayVolume", ""), "-12");
  EXPECT_EQ(store_.ReadUserText("Settings", "UseAGC", ""), "0");
  EXPECT_EQ(store_.ReadMachineText("Settings", "ShowStatus", "none"), "none");
  EXPECT_NE(test::ReadFile(dir_ / "user.reg").find("\"ShowStatus\"=\"1\""), std::string::npos);
  store_.DeleteUserValue("Settings", "PlayVolume");
  EXPECT_EQ(store_.ReadUserInt("Settings", "PlayVolume", 5), 5);
  EXPECT_EQ(store_.ReadInt("Settings", "PlayVolume", 5), -12);  // machine copy stays
}

TEST_F(SettingsStoreTest, SubkeyNamesIgnoreCase) {
  store_.WriteUserInt("Sip", "Port", 5070);
  EXPECT_EQ(store_.ReadUserInt("SIP", "Port", 5069), 5070);
  store_.WriteUserInt("SIP", "port", 5071);
  EXPECT_EQ(store_.ReadUserInt("sip", "PORT", 5069), 5071);
}

TEST_F(SettingsStoreTest, ValuesOfMoreThan259CharactersAreAbsent) {
  store_.WriteUserText("Settings", "Ok", std::string(259, 'a'));
  store_.WriteUserText("Settings", "Long", std::string(260, 'a'));
  EXPECT_EQ(store_.ReadUserText("Settings", "Ok", "d").size(), 259u);
  EXPECT_EQ(store_.ReadUserText("Settings", "Long", "d"), "d");
  // The limit falls back to the machine hive like any absent value.
  store_.WriteMachineText("Settings", "Long", "m");
  EXPECT_EQ(store_.ReadText("Settings", "Long", "d"), "m");
}

TEST_F(SettingsStoreTest, MachineHiveWithoutWriteRightsLeavesTheWriteInTheUsersOverlay) {
  test::WriteFile(dir_ / "blocker", "x");
  HomePaths paths = HomePaths::Under(dir_.path());
  paths.machineHive = dir_ / "blocker/machine.reg";  // cannot be created
  SettingsStore store(paths);
  store.WriteText("Settings", "Run", "\"/usr/bin/telvano\" %s");
  EXPECT_EQ(store.ReadText("Settings", "Run", ""), "\"/usr/bin/telvano\" %s");
  EXPECT_EQ(store.ReadMachineText("Settings", "Run", "none"), "\"/usr/bin/telvano\" %s");
  EXPECT_FALSE(platform::FileExists(paths.machineHive));
  EXPECT_NE(test::ReadFile(paths.machineOverlay).find("\"Run\"="), std::string::npos);
}

TEST_F(SettingsStoreTest, AccountSubkeyFollowsUseDefault) {
  store_.WriteUserBool("Line2", "UseDefault", false);
  store_.WriteUserText("Line4", "UseDefault", "");  // empty: the default 1
  EXPECT_EQ(store_.AccountSubkey(0), "DefaultLine");
  EXPECT_EQ(store_.AccountSubkey(1), "Line2");
  EXPECT_EQ(store_.AccountSubkey(2), "DefaultLine");  // absent
  EXPECT_EQ(store_.AccountSubkey(3), "DefaultLine");
}

TEST_F(SettingsStoreTest, ListsSkipGapsAndStopAtMaxId) {
  WriteHive("machine.reg", std::string("[") + kMachineRoot + "Hotkey\\Details]\n\"MaxID\"=\"5\"\n\n[" + kMachineRoot +
                               "Hotkey\\Details\\0]\n\"Key\"=\"65\"\n\n[" + kMachineRoot + "Hotkey\\Details\\2]\n\n[" +
                               kMachineRoot + "hotkey\\details\\4]\n\n[" + kMachineRoot + "Hotkey\\Details\\5]\n\n[" +
                               kMachineRoot + "Hotkey\\Details\\03]\n");
  std::vector<int> seen;
  for (SettingsList list = store_.OpenList("Hotkey"); list.NextEntry();) seen.push_back(list.number());
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 4}));
  SettingsList list = store_.OpenList("Hotkey");
  ASSERT_TRUE(list.NextEntry());
  EXPECT_EQ(store_.ReadMachineInt(list.EntryKey(list.number()), "Key", 0), 65);
  EXPECT_FALSE(store_.OpenList("QuickTransfer").NextEntry());  // no MaxID: empty
}

TEST_F(SettingsStoreTest, HugeMaxIdIsIteratedByWhatExists) {
  store_.WriteMachineInt("AutoIntercom\\Details", "MaxID", 2147483647);
  store_.WriteMachineText("AutoIntercom\\Details\\100000", "Name", "far");
  SettingsList list = store_.OpenList("AutoIntercom");
  ASSERT_TRUE(list.NextEntry());
  EXPECT_EQ(list.number(), 100000);
  EXPECT_FALSE(list.NextEntry());
}

TEST_F(SettingsStoreTest, DataFoldersAreCreatedWithoutWorldAccess) {
  std::string user = store_.UserDataFolder();
  EXPECT_EQ(user, dir_ / "data");
  std::string shared = store_.SharedDataFolder();
  EXPECT_EQ(shared, dir_ / "Orrisfield/Telvano Shared");
  struct stat st;
  ASSERT_EQ(stat(user.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);

  // The hive's own folder values take precedence.
  WriteHive("user.reg", "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n"
                        "\"AppData\"=\"" + dir_.path() + "/appdata\"\n");
  WriteHive("machine.reg", "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n"
                           "\"Common AppData\"=\"" + dir_.path() + "/common\"\n");
  EXPECT_EQ(store_.UserDataFolder(), dir_ / "appdata/Orrisfield/Telvano");
  EXPECT_EQ(store_.SharedDataFolder(), dir_ / "common/Orrisfield/Telvano");
  ASSERT_EQ(stat((dir_ / "appdata/Orrisfield/Telvano").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ / "common/Orrisfield/Telvano").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SettingsStoreTest, DocumentsFolderIsPersonalThenAppDataThenTheHome) {
  EXPECT_EQ(store_.DocumentsFolder(), dir_.path());  // TELVANO_HOME keeps everything inside it
  WriteHive("user.reg", "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n"
                        "\"AppData\"=\"" + dir_.path() + "/appdata\"\n");
  EXPECT_EQ(store_.DocumentsFolder(), dir_ / "appdata");
  WriteHive("user.reg", "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n"
                        "\"AppData\"=\"" + dir_.path() + "/appdata\"\n\"Personal\"=\"" + dir_.path() + "/docs\"\n");
  EXPECT_EQ(store_.DocumentsFolder(), dir_ / "docs");
}

TEST_F(SettingsStoreTest, NamedFolderIsCreatedStoredInBothHivesAndThenKept) {
  std::string path = store_.ReadFolder("System Tones");
  EXPECT_EQ(path, dir_ / "Orrisfield/Telvano Shared/System Tones");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0007, 0u);
  EXPECT_EQ(store_.ReadUserText("Folders", "System Tones", ""), path);
  EXPECT_EQ(store_.ReadMachineText("Folders", "System Tones", ""), path);
  rmdir(path.c_str());
  EXPECT_EQ(store_.ReadFolder("System Tones"), path);
  EXPECT_NE(stat(path.c_str(), &st), 0);  // a stored path is returned as it is
}

TEST_F(SettingsStoreTest, CredentialsAreStoredProtectedAndPlainTextStillReads) {
  store_.WriteUserText("Line1", "ProxyPassword", "hunter2");
  store_.WriteUserText("Recorder", "CorvessaAccessCode", std::string(259, 'c'));
  std::string file = test::ReadFile(dir_ / "user.reg");
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_EQ(file.find("ccccccccc"), std::string::npos);
  EXPECT_EQ(store_.ReadUserText("Line1", "ProxyPassword", ""), "hunter2");
  // The limit applies to the plain text, not to the longer stored form.
  EXPECT_EQ(store_.ReadUserText("Recorder", "CorvessaAccessCode", ""), std::string(259, 'c'));
  struct stat st;
  ASSERT_EQ(stat((dir_ / "user.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Written in plain text by hand, or protected for another user: as it is.
  WriteHive("machine.reg", std::string("[") + kMachineRoot + "Email]\n\"MailSMTPHost\"=\"user:pw@smtp.example\"\n");
  EXPECT_EQ(store_.ReadText("Email", "MailSMTPHost", ""), "user:pw@smtp.example");
  std::string stored = file.substr(file.find("\"ProxyPassword\"=\"") + 17);
  stored = stored.substr(0, stored.find('"'));
  SettingsStore other(HomePaths::Under(dir_ / "other"));
  mkdir((dir_ / "other").c_str(), 0700);
  test::WriteFile(dir_ / "other/user.reg", std::string("REGEDIT4\n\n[") + kUserRoot + "Line1]\n\"ProxyPassword\"=\"" +
                                               stored + "\"\n");
  EXPECT_EQ(other.ReadUserText("Line1", "ProxyPassword", ""), stored);
  // A non-credential value is never touched.
  store_.WriteUserText("Line1", "UserName", "alice");
  EXPECT_NE(test::ReadFile(dir_ / "user.reg").find("\"UserName\"=\"alice\""), std::string::npos);
}

// A key file opened to others is refused: the stored password then reads
// as its stored text, a new one is not saved, and nothing stored is lost;
// once the key file is private again the password is back.
TEST_F(SettingsStoreTest, RefusedKeyFileNeverCostsTheStoredPasswords) {
  store_.WriteUserText("Line1", "ProxyPassword", "hunter2");
  const std::string before = test::ReadFile(dir_ / "user.reg");
  const std::string key = test::ReadFile(dir_ / "user.key");
  ASSERT_EQ(chmod((dir_ / "user.key").c_str(), 0644), 0);
  EXPECT_NE(store_.ReadUserText("Line1", "ProxyPassword", ""), "hunter2");
  store_.WriteUserText("Line1", "ProxyPassword", "changed");
  store_.WriteUserText("Line2", "ProxyPassword", "another");
  EXPECT_EQ(test::ReadFile(dir_ / "user.reg"), before);
  EXPECT_EQ(test::ReadFile(dir_ / "user.key"), key);
  ASSERT_EQ(chmod((dir_ / "user.key").c_str(), 0600), 0);
  EXPECT_EQ(store_.ReadUserText("Line1", "ProxyPassword", ""), "hunter2");
}

// A password typed into the user hive by hand is stored protected at the
// next start; protected values (even ones this key cannot read) and other
// values stay as they are, and a second run changes nothing.
TEST_F(SettingsStoreTest, ClearCredentialsInTheUserHiveAreProtectedAtStart) {
  SettingsStore other(HomePaths::Under(dir_ / "other"));
  mkdir((dir_ / "other").c_str(), 0700);
  other.WriteUserText("Line1", "ProxyPassword", "not mine");
  std::string foreign = test::ReadFile(dir_ / "other/user.reg");
  foreign = foreign.substr(foreign.find("\"ProxyPassword\"=\"") + 17);
  foreign = foreign.substr(0, foreign.find('"'));
  WriteHive("user.reg", std::string("[") + kUserRoot + "DefaultLine]\n\"UserName\"=\"alice\"\n\"ProxyPassword\"=\"alicepw\"\n[" +
                            kUserRoot + "Line2]\n\"ProxyPassword\"=\"" + foreign + "\"\n[" + kUserRoot +
                            "Recorder]\n\"CorvessaAccessCode\"=\"1234\"\n\"Folder\"=\"/tmp\"\n");
  WriteHive("machine.reg", std::string("[") + kMachineRoot + "DefaultLine]\n\"ProxyPassword\"=\"shared\"\n");
  EXPECT_EQ(store_.ProtectClearCredentials(), 2);
  const std::string file = test::ReadFile(dir_ / "user.reg");
  EXPECT_EQ(file.find("alicepw"), std::string::npos);
  EXPECT_EQ(file.find("\"1234\""), std::string::npos);
  EXPECT_NE(file.find(foreign), std::string::npos);
  EXPECT_NE(file.find("\"UserName\"=\"alice\""), std::string::npos);
  EXPECT_EQ(store_.ReadUserText("DefaultLine", "ProxyPassword", ""), "alicepw");
  EXPECT_EQ(store_.ReadUserText("Recorder", "CorvessaAccessCode", ""), "1234");
  // The machine hive is every user's: left alone.
  EXPECT_NE(test::ReadFile(dir_ / "machine.reg").find("\"shared\""), std::string::npos);
  EXPECT_EQ(store_.ProtectClearCredentials(), 0);
  EXPECT_EQ(test::ReadFile(dir_ / "user.reg"), file);
}

struct FolderCase {
  const char* name;
  bool commonAppData;  // the machine hive names a shared folder outside the home
  bool inMachineHive;
};

class PersonalFolderTest : public SettingsStoreTest, public ::testing::WithParamInterface<FolderCase> {};

// As a user without TELVANO_HOME (root, say): a named folder that falls in
// the user's own home goes to the user hive only, since every other user
// reads the machine hive; one outside it goes to both.
TEST_P(PersonalFolderTest, FolderInTheHomeStaysOutOfTheMachineHive) {
  HomePaths paths = HomePaths::Under(dir_.path());
  paths.homeDir.clear();
  paths.machineHive = dir_ / "etc/machine.reg";
  paths.defaultAppData = dir_ / "home/.local/share";
  paths.defaultUserData = paths.defaultAppData + "/Orrisfield/Telvano";
  paths.personalFolders = {dir_ / "home", dir_ / "home/.config", paths.defaultAppData};
  SettingsStore store(paths);
  if (GetParam().commonAppData) {
    ASSERT_EQ(mkdir((dir_ / "etc").c_str(), 0700), 0);
    test::WriteFile(paths.machineHive,
                    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
                    "Folders]\n\"Common AppData\"=\"" + dir_ / "var/lib" + "\"\n");
  }
  const std::string path = store.ReadFolder("System Tones");
  EXPECT_EQ(path, GetParam().commonAppData ? dir_ / "var/lib/Orrisfield/Telvano/System Tones"
                                           : dir_ / "home/.local/share/Orrisfield/Telvano Shared/System Tones");
  EXPECT_EQ(store.ReadUserText("Folders", "System Tones", ""), path);
  EXPECT_EQ(store.ReadMachineText("Folders", "System Tones", ""), GetParam().inMachineHive ? path : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PersonalFolderTest,
                         ::testing::Values(FolderCase{"SharedFolderInTheHome", false, false},
                                           FolderCase{"SharedFolderOutsideTheHome", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvano
