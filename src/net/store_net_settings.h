#pragma once
// The network layer's settings and log over the phone's settings store and
// activity log.

#include <string>
#include <string_view>

#include "foundation/activity_log.h"
#include "foundation/settings_store.h"
#include "net/net_context.h"

namespace telvano {

class StoreNetSettings final : public NetSettings {
 public:
  explicit StoreNetSettings(SettingsStore& store) : store_(store) {}
  std::string ReadText(std::string_view subkey, std::string_view value, std::string_view def) const override {
    return store_.ReadText(subkey, value, def);
  }
  int ReadInt(std::string_view subkey, std::string_view value, int def) const override {
    return store_.ReadInt(subkey, value, def);
  }
  void WriteInt(std::string_view subkey, std::string_view value, int v) const override {
    store_.WriteInt(subkey, value, v);
  }

 private:
  SettingsStore& store_;
};

class ActivityNetLog final : public NetLog {
 public:
  explicit ActivityNetLog(ActivityLog& log) : log_(log) {}
  void Log(std::string_view text, int level) override { log_.Log(text, level); }

 private:
  ActivityLog& log_;
};

}  // namespace telvano
