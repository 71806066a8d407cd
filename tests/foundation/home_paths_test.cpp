#include "foundation/home_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace telvano {
namespace {

// Sets the variables for one test and puts the old values back.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) Apply(name, value);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(HomePaths, TelvanoHomePutsEverythingUnderIt) {
  ScopedEnv env({{"TELVANO_HOME", "/srv/phone1"}, {"XDG_CONFIG_HOME", "/x/config"}, {"XDG_RUNTIME_DIR", "/run/user/7"}});
  HomePaths p = HomePaths::FromEnvironment();
  EXPECT_EQ(p.userHive, "/srv/phone1/user.reg");
  EXPECT_EQ(p.machineHive, "/srv/phone1/machine.reg");
  EXPECT_EQ(p.keyFile, "/srv/phone1/user.key");
  EXPECT_EQ(p.runtimeDir, "/srv/phone1/run");
  EXPECT_EQ(p.defaultUserData, "/srv/phone1/data");
  EXPECT_EQ(p.homeDir, "/srv/phone1");
  EXPECT_FALSE(p.IsPersonalPath("/srv/phone1/Orrisfield/Telvano Shared"));  // its machine hive is its own
}

TEST(HomePaths, XdgFoldersAndTheirDefaults) {
  {
    ScopedEnv env({{"TELVANO_HOME", std::nullopt},
                   {"HOME", "/home/ann"},
                   {"XDG_CONFIG_HOME", "/cfg"},
                   {"XDG_DATA_HOME", "/dat"},
                   {"XDG_RUNTIME_DIR", "/run/user/7"}});
    HomePaths p = HomePaths::FromEnvironment();
    EXPECT_EQ(p.userHive, "/cfg/telvano/user.reg");
    EXPECT_EQ(p.keyFile, "/cfg/telvano/user.key");
    EXPECT_EQ(p.machineHive, "/etc/telvano/machine.reg");
    EXPECT_EQ(p.runtimeDir, "/run/user/7/telvano");
    EXPECT_EQ(p.defaultUserData, "/dat/Orrisfield/Telvano");
    EXPECT_EQ(p.homeDir, "");
    // What lies in this user's own folders never goes to the machine hive.
    for (const char* path : {"/home/ann", "/home/ann/", "/home/ann/x/y", "/cfg/telvano", "/dat"}) {
      EXPECT_TRUE(p.IsPersonalPath(path)) << path;
    }
    for (const char* path : {"/home/anna", "/home", "/var/lib/telvano", "/data", ""}) {
      EXPECT_FALSE(p.IsPersonalPath(path)) << path;
    }
  }
  {
    ScopedEnv env({{"TELVANO_HOME", std::nullopt},
                   {"HOME", "/home/ann"},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"XDG_RUNTIME_DIR", std::nullopt}});
    HomePaths p = HomePaths::FromEnvironment();
    EXPECT_EQ(p.userHive, "/home/ann/.config/telvano/user.reg");
    EXPECT_EQ(p.defaultUserData, "/home/ann/.local/share/Orrisfield/Telvano");
    EXPECT_EQ(p.runtimeDir, "/home/ann/.config/telvano/run");
    EXPECT_TRUE(p.IsPersonalPath("/home/ann/.local/share/Orrisfield/Telvano Shared/System Tones"));
  }
  {
    // No home at all ("/"): not everything is personal.
    ScopedEnv env({{"TELVANO_HOME", std::nullopt}, {"HOME", "/"}, {"XDG_CONFIG_HOME", "/cfg"},
                   {"XDG_DATA_HOME", "/dat"}});
    EXPECT_FALSE(HomePaths::FromEnvironment().IsPersonalPath("/var/lib/telvano"));
  }
}

}  // namespace
}  // namespace telvano
