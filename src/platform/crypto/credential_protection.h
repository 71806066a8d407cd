#pragma once
// Per-user protection of stored credentials: AES-256-GCM under a random
// 32-byte key kept in a key file of the user's own (mode 0600), stored as
// Base64 text of version byte, 12-byte nonce, cipher text and 16-byte tag.
// Anyone without the key file (another user) cannot turn the text back.
//
// A key file is used only when it is a regular file of the user's own
// (not a symbolic link) that nobody else may read or write; any other file
// at that path is refused and never replaced, so that values protected
// with it are not lost.

#include <optional>
#include <string>
#include <string_view>

namespace telvano::platform {

enum class KeyFileState { kMissing, kUsable, kSymlink, kNotAFile, kNotMine, kOpenToOthers, kDamaged };
KeyFileState CheckKeyFile(const std::string& keyFile);

// The protected form of `plain`; the key file is created on first use.
// nullopt when no key can be had (then nothing should be stored).
std::optional<std::string> ProtectText(const std::string& keyFile, std::string_view plain);
// The plain text of a protected form; nullopt when `stored` is not one made
// with this key file (for example plain text, or another user's value).
std::optional<std::string> UnprotectText(const std::string& keyFile, std::string_view stored);

// Whether `stored` has the shape of a protected form (Base64 of the
// version byte, nonce and tag at least), whatever key made it. Plain text
// typed by hand does not.
bool LooksProtected(std::string_view stored);

std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace telvano::platform
