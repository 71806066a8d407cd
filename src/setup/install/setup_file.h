#pragma once
// Reading a setup file on disk: whether its archive is whole (directory,
// sizes and byte sum), and one item copied out of it.

#include <optional>
#include <string>

#include "setup/install/setup_archive.h"

namespace telvano::install {

// The directory of a setup file whose archive is whole: every byte read
// and summed against the stored checksum. Nothing otherwise.
std::optional<ArchiveDirectory> VerifySetupFile(const std::string& path);

// Writes item `index` of the verified setup file to `destination` (mode
// 0700). False when it is empty or cannot be written.
bool ExtractItem(const std::string& path, const ArchiveDirectory& directory, size_t index,
                 const std::string& destination);

// The item index of the window module in the archive.
inline constexpr size_t kWindowModuleItem = 8;

}  // namespace telvano::install
