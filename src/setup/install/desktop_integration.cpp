/*
 * Renders the desktop entries as text and puts them, with the icons, into the folders the caller's
 * locations name. Menu and autostart entries share one builder, Entry, and reach the disk through
 * WriteFileReplacing. The autostart files are themselves the stored setting: ReadRunAtLogon
 * derives the choice from which of them exist, so it and StoreRunAtLogon must agree on folders and
 * file name.
 */
#include "setup/install/desktop_integration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/fs/files.h"

namespace telvano::install {

namespace {

constexpr const char* kEntryName = "telvano.desktop";

struct Icon {
  const char* file;     // in the installation folder
  const char* themeDir; // below the theme
  const char* name;
};
constexpr Icon kIcons[] = {
    {"telvano-48.png", "48x48/apps", "telvano.png"},
    {"telvano-128.png", "128x128/apps", "telvano.png"},
    {"telvano-256.png", "256x256/apps", "telvano.png"},
    {"telvano.svg", "scalable/apps", "telvano.svg"},
};

std::string Entry(const std::string& program, const char* arguments, bool autostart) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Telvano\n"
      "GenericName=Softphone\n"
      "Comment=Make and take telephone calls over the internet (SIP)\n"
      "Icon=telvano\n";
  text += "Exec=" + DesktopExec(program, arguments) + "\n";
  text += "Terminal=false\n";
  if (autostart) {
    text += "X-GNOME-Autostart-enabled=true\n";
  } else {
    text += "Categories=Network;Telephony;\n";
    text += "Keywords=phone;call;voip;sip;\n";
    text += "StartupNotify=false\n";
  }
  return text;
}

void RemoveIfPresent(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

// /opt/a$b becomes "/opt/a\\$b", /opt/50% becomes "/opt/50%%", and a single backslash becomes
// four. The arguments follow outside the quotes and are not escaped, so they must need no quoting.
std::string DesktopExec(const std::string& program, const std::string& arguments) {
  // Inside double quotes the desktop entry rules escape ", `, $ and \ with
  // a backslash; the whole value's backslashes are then doubled once more
  // by the string escaping, and "%" is the field-code character.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  return arguments.empty() ? quoted : quoted + " " + arguments;
}

std::string ApplicationEntry(const std::string& program) { return Entry(program, "", false); }
std::string AutostartEntry(const std::string& program) { return Entry(program, "-logon", true); }

bool WriteFileReplacing(const std::string& path, const std::string& text, int mode) {
  // The temporary file lies in the same folder, so the rename stays on one file system and swaps
  // the file in one step; a failure before that leaves the old file as it was.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Flushing forces the buffered text out now, so that a full disk shows in the stream state
    // before the old file is replaced.
    out.flush();
    if (!out) {
      RemoveIfPresent(temporary);
      return false;
    }
  }
  ::chmod(temporary.c_str(), static_cast<mode_t>(mode));
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    RemoveIfPresent(temporary);
    return false;
  }
  return true;
}

bool InstallMenuEntryAndIcons(const InstallLocations& where) {
  bool ok = platform::MakeDirectories(where.applicationsFolder, 0755) &&
            WriteFileReplacing(where.desktopEntry(), ApplicationEntry(where.program()), 0644);
  for (const Icon& icon : kIcons) {
    const std::string from = where.installFolder + "/" + icon.file;
    // An icon absent from the installation folder is skipped and does not count as a failure.
    if (!platform::FileExists(from)) continue;
    const std::string folder = where.iconTheme + "/" + icon.themeDir;
    std::error_code error;
    // MakeDirectories stands first so that it runs even when an earlier step has failed.
    ok = platform::MakeDirectories(folder, 0755) && ok;
    std::filesystem::copy_file(from, folder + "/" + icon.name, std::filesystem::copy_options::overwrite_existing,
                               error);
    ok = ok && !error;
  }
  return ok;
}

void RemoveMenuEntryAndIcons(const InstallLocations& where) {
  RemoveIfPresent(where.desktopEntry());
  for (const Icon& icon : kIcons) RemoveIfPresent(where.iconTheme + "/" + icon.themeDir + "/" + icon.name);
}

RunAtLogon ReadRunAtLogon(const InstallLocations& where) {
  const bool system = platform::FileExists(where.systemAutostart + "/" + kEntryName);
  const bool user = platform::FileExists(where.userAutostart + "/" + kEntryName);
  // With both entries present this gives {true, false}, as the system's entry covers this user
  // too.
  return RunAtLogon{system || user, user && !system};
}

bool StoreRunAtLogon(const InstallLocations& where, RunAtLogon choice, const std::string& program) {
  const std::string system = where.systemAutostart + "/" + kEntryName;
  const std::string user = where.userAutostart + "/" + kEntryName;
  if (!choice.enabled) {
    RemoveIfPresent(system);
    RemoveIfPresent(user);
    // Success is judged by what is left, so an entry that was absent from the start counts as
    // removed.
    return !platform::FileExists(system) && !platform::FileExists(user);
  }
  const std::string& keep = choice.thisUserOnly ? user : system;
  const std::string& drop = choice.thisUserOnly ? system : user;
  const std::string folder = choice.thisUserOnly ? where.userAutostart : where.systemAutostart;
  if (!platform::MakeDirectories(folder, 0755) || !WriteFileReplacing(keep, AutostartEntry(program), 0644))
    return false;
  // The other entry goes only after the new one is written; a failed write returns above with the
  // previous entry still there.
  RemoveIfPresent(drop);
  return true;
}

}  // namespace telvano::install
