#pragma once
// In-memory settings and log for the network code's tests.

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/net_context.h"

namespace telvano::test {

class FakeNetSettings final : public NetSettings {
 public:
  // Keys are "Subkey\Value".
  std::map<std::string, std::string> values;

  void Set(const std::string& key, const std::string& text) { values[key] = text; }
  std::string Get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }

  std::string ReadText(std::string_view subkey, std::string_view value, std::string_view def) const override {
    std::string text = Get(Key(subkey, value));
    return text.empty() ? std::string(def) : text;
  }
  int ReadInt(std::string_view subkey, std::string_view value, int def) const override {
    std::string text = Get(Key(subkey, value));
    return text.empty() ? def : std::atoi(text.c_str());
  }
  void WriteInt(std::string_view subkey, std::string_view value, int v) const override {
    const_cast<FakeNetSettings*>(this)->values[Key(subkey, value)] = std::to_string(v);
  }

 private:
  static std::string Key(std::string_view subkey, std::string_view value) {
    return std::string(subkey) + "\\" + std::string(value);
  }
};

class FakeNetLog final : public NetLog {
 public:
  std::vector<std::pair<std::string, int>> lines;
  void Log(std::string_view text, int level) override { lines.emplace_back(std::string(text), level); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.first);
    return out;
  }
};

}  // namespace telvano::test
