#pragma once
// Every setting the phone reads or writes, each defined once: its subkey
// below "Software\Orrisfield\Telvano", its value name, its default and its
// hives. The subkey and value names are the contract with stored data (the
// hive files users have, the values installers preset): never change them.
// Readers and writers name these definitions (Settings::Read/Write) instead
// of repeating the strings. An empty subkey is one only known at run time,
// given with In().

#include <string>
#include <string_view>

#include "foundation/settings.h"

namespace telvano {

inline constexpr std::string_view kDefaultLineSubkey = "DefaultLine";

// "Line%d" of line index 0-5.
inline std::string LineSubkey(int lineIndex) { return "Line" + std::to_string(lineIndex + 1); }
// The key of the numbered list `listName`: "<name>\Details".
inline std::string ListSubkey(std::string_view listName) { return std::string(listName) + "\\Details"; }

// The named folders: value names of subkey "Folders", the value a path
// (Settings::ReadFolder).
inline constexpr std::string_view kFoldersSubkey = "Folders";
inline constexpr std::string_view kSystemTonesFolder = "System Tones";
// Where the installer puts the tones as shipped; "System Tones" is filled
// from it and holds the user's own.
inline constexpr std::string_view kDefaultSystemTonesFolder = "Default System Tones";

namespace setting {

using enum SettingScope;

// ---- "Settings": the phone core and the main window ----
inline constexpr BoolSetting kDoNotDisturb{"Settings", "DoNotDisturb", false, kUser};
inline constexpr BoolSetting kEnableEmergencyMap{"Settings", "EnableEmergencyMap", false, kUser};
inline constexpr TextSetting kEmergencyMap{"Settings", "EmergencyMap", "", kUser};
inline constexpr TextSetting kOtherEmergency{"Settings", "OtherEmergency", "", kUser};
inline constexpr IntSetting kEmergencyLine{"Settings", "EmergencyLine", 0, kUser};
inline constexpr BoolSetting kUseAgc{"Settings", "UseAGC", true, kShared};
inline constexpr BoolSetting kUseEchoCancellation{"Settings", "UseEchoCancellation", true, kShared};
// Talk through the USB phone handset.
inline constexpr BoolSetting kUseYLHandsets{"Settings", "UseYLHandsets", false, kShared};
// The capture device and its input channel ("%sDevice" and "%sChannel"
// formed with "RecordDevice").
inline constexpr TextSetting kRecordDeviceDevice{"Settings", "RecordDeviceDevice", "", kShared};
inline constexpr IntSetting kRecordDeviceChannel{"Settings", "RecordDeviceChannel", 0, kShared};
inline constexpr BoolSetting kUsePelloraServer{"Settings", "UsePelloraServer", false, kShared};
inline constexpr TextSetting kPelloraServer{"Settings", "PelloraServer", "localhost:606", kShared};
inline constexpr BoolSetting kInstallWizRun{"Settings", "InstallWizRun", false, kUser};
// The command template for starting the program; written to both hives.
inline constexpr TextSetting kRun{"Settings", "Run", "", kShared};
inline constexpr BoolSetting kShowMissedCalls{"Settings", "ShowMissedCalls", true, kUser};
inline constexpr TextSetting kPlayDevice{"Settings", "PlayDevice", "", kShared};
inline constexpr TextSetting kRingPlayDevice{"Settings", "RingPlayDevice", "", kShared};
// Only enables the ring-device list on the Audio page.
inline constexpr BoolSetting kUseDifRingDevice{"Settings", "UseDifRingDevice", false, kShared};
inline constexpr BoolSetting kEnableKeyTone{"Settings", "EnableKeyTone", false, kUser};
// Speaker and microphone volume in dB as stored (used within -127...127).
inline constexpr IntSetting kPlayVolume{"Settings", "PlayVolume", 0, kShared};
inline constexpr IntSetting kRecordVolume{"Settings", "RecordVolume", 0, kShared};
inline constexpr BoolSetting kShowStatus{"Settings", "ShowStatus", true, kUser};
inline constexpr BoolSetting kShowToolBar{"Settings", "ShowToolBar", true, kUser};
// The line whose button menu was opened last.
inline constexpr IntSetting kLineConfigure{"Settings", "LineConfigure", -1, kUser};
inline constexpr BoolSetting kSipTraceOn{"Settings", "SipTraceOn", false, kShared};
inline constexpr BoolSetting kSipTraceAudioOn{"Settings", "SipTraceAudioOn", false, kShared};
// How long an incoming call may ring unanswered, in seconds.
inline constexpr IntSetting kRingTimeout{"Settings", "RingTimeout", 180, kShared};

// ---- The address book and the quick-transfer list ----
// The Transfer menu and the address book's "Quick Transfer" column take
// the address book as the quick-transfer list.
inline constexpr BoolSetting kUseAddressBook{"Settings", "UseAddressBook", false, kUser};
// The dial box's drop-down lists the contacts below the recent calls.
inline constexpr BoolSetting kShowAddressBook{"Settings", "ShowAddressBook", true, kUser};
// The Address Book window's placement (normal rectangle, maximised flag).
inline constexpr BoolSetting kAddressDialogMaximized{"AddressDialog", "Maximized", false, kUser};
inline constexpr IntSetting kAddressDialogX{"AddressDialog", "X", 160, kUser};
inline constexpr IntSetting kAddressDialogY{"AddressDialog", "Y", 80, kUser};
inline constexpr IntSetting kAddressDialogWidth{"AddressDialog", "Width", 537, kUser};
inline constexpr IntSetting kAddressDialogHeight{"AddressDialog", "Height", 362, kUser};

// ---- "MainWindow": the restored position ----
inline constexpr IntSetting kWindowX{"MainWindow", "X", 382, kUser};
inline constexpr IntSetting kWindowY{"MainWindow", "Y", 152, kUser};

// ---- "Intercom" ----
inline constexpr BoolSetting kIntercomAllowAll{"Intercom", "AllowAll", true, kUser};
// Comma-separated allow list.
inline constexpr TextSetting kIntercomAllow{"Intercom", "Allow", "", kUser};

// ---- "Hotkey\Details" items (numbered list, machine hive) ----
// A hot key's command (0-6) and, for command 1, the number it calls; its
// key code is kListEntryKey.
inline constexpr IntSetting kHotkeyCommand{"", "Command", 0, kMachine};
inline constexpr TextSetting kHotkeyCommandTo{"", "CommandTo", "", kMachine};

// The folder a new tone file was last taken from.
inline constexpr TextSetting kToneDir{"Settings", "ToneDir", "", kShared};

// ---- "Recent": numbered by slot 0-9 ----
inline constexpr TextSetting kRecentCall{"Recent", "RecentCall", "", kUser};
// Seconds since 1970.
inline constexpr IntSetting kRecentCallDate{"Recent", "RecentCallDate", 0, kUser};
inline constexpr BoolSetting kRecentCallReceived{"Recent", "RecentCallReceived", false, kUser};

// ---- "SIP": signalling, addresses, media ----
inline constexpr IntSetting kSipPort{"SIP", "Port", 5069, kShared};
inline constexpr IntSetting kQuality{"SIP", "Quality", 50, kShared};
inline constexpr IntSetting kActive{"SIP", "Active", 0, kShared};
inline constexpr IntSetting kStatic{"SIP", "STATIC", 0, kShared};
inline constexpr TextSetting kStaticPublicIp{"SIP", "STATICPublicIP", "", kShared};
inline constexpr IntSetting kStaticSipPort{"SIP", "STATICSIPPort", 5069, kShared};
inline constexpr IntSetting kStun{"SIP", "STUN", 1, kShared};
inline constexpr TextSetting kStunServer1{"SIP", "STUNServer1", "", kShared};
inline constexpr TextSetting kStunServer2{"SIP", "STUNServer2", "", kShared};
inline constexpr IntSetting kUpnp{"SIP", "UPNP", 0, kShared};
inline constexpr IntSetting kRtpPortBase{"SIP", "RTPPortBase", 8000, kShared};
inline constexpr IntSetting kStaticRtpPortBase{"SIP", "STATICRTPPortBase", 8000, kShared};
// The echo suppressor's fast coupling.
inline constexpr BoolSetting kEchoCancellation{"SIP", "EchoCancellation", true, kShared};

// ---- "AudioProcess": the echo suppressor's learned values, bands 1-3 ----
inline constexpr IntSetting kNoiseGateBand{"AudioProcess", "NoiseGateBand", 0, kShared};
inline constexpr IntSetting kEchoBand{"AudioProcess", "EchoBand", 0, kShared};

// ---- "Line%d": whether the line takes its account from "DefaultLine" ----
// Read below LineSubkey(i).
inline constexpr BoolSetting kUseDefault{"", "UseDefault", true, kUser};

// ---- The account values of "Line%d" or "DefaultLine" ----
// Read below Settings::AccountSubkey: kUserName.In(settings.AccountSubkey(i)).
inline constexpr TextSetting kDisplayName{kDefaultLineSubkey, "DisplayName", "", kUser};
inline constexpr TextSetting kUserName{kDefaultLineSubkey, "UserName", "", kUser};
// The SIP server and domain. An empty value reads as absent, so only an
// empty default lets a line be set up without a server (direct dialling of
// number@host, no registration).
inline constexpr TextSetting kProxy{kDefaultLineSubkey, "Proxy", "", kUser};
inline constexpr TextSetting kProxyPassword{kDefaultLineSubkey, "ProxyPassword", "", kUser};
// 0: the domain, 1: "OutboundServer", else none.
inline constexpr IntSetting kUseOutboundServer{kDefaultLineSubkey, "UseOutboundServer", 0, kUser};
inline constexpr TextSetting kOutboundServer{kDefaultLineSubkey, "OutboundServer", "", kUser};
// 0: the user name, 1: "AuthID", else none.
inline constexpr IntSetting kUseAuthentication{kDefaultLineSubkey, "UseAuthentication", 0, kUser};
inline constexpr TextSetting kAuthId{kDefaultLineSubkey, "AuthID", "", kUser};

// ---- "Email": how mail is sent ----
// 1: through the desktop's mail program; 0: straight to "MailSMTPHost".
inline constexpr BoolSetting kUseMapi{"Email", "UseMAPI", true};
// "host[:user:password]" or "user:password@host:port"; kept only protected.
inline constexpr TextSetting kMailSmtpHost{"Email", "MailSMTPHost", ""};
inline constexpr TextSetting kReplyToEmail{"Email", "ReplyToEmail", ""};
// 1: never send without STARTTLS; 0: STARTTLS whenever the server offers it.
inline constexpr BoolSetting kSmtpRequireTls{"Email", "SMTPRequireTLS", false};
// Trusted certificates for the mail server; empty: the system's.
inline constexpr TextSetting kSmtpCaFile{"Email", "SMTPCAFile", ""};

// ---- "Settings": the maker's sites, updates and the periodic offers ----
// The maker's hosts; an organisation (or a test) may point them elsewhere.
// A host may carry a port ("host:port").
inline constexpr TextSetting kMakerWebHost{"Settings", "MakerWebHost", "www.orrisfield.com"};
inline constexpr TextSetting kMakerWebHost2{"Settings", "MakerWebHost2", "www.telvano.com"};
inline constexpr TextSetting kMakerDownloadHost{"Settings", "MakerDownloadHost", "download.orrisfield.com"};
inline constexpr TextSetting kMakerDownloadHost2{"Settings", "MakerDownloadHost2", "download2.orrisfield.com"};
inline constexpr TextSetting kMakerUpdateHost{"Settings", "MakerUpdateHost", "update.orrisfield.com"};
// Where an installed on-demand component's library is; set by its setup.
inline constexpr TextSetting kHandsetComponentPath{"Components\\halvernusb", "Path", ""};
// Times in seconds since 1970; the versions x 100.
inline constexpr IntSetting kRelatedPDate{"Settings", "RelatedPDate", 0, kUser};
inline constexpr BoolSetting kRelatedPCheck{"Settings", "RelatedPCheck", false, kUser};
inline constexpr IntSetting kVCheckDate{"Settings", "VCheckDate", 0, kUser};
inline constexpr IntSetting kLastCheckVersion{"Settings", "LastCheckVersion", 202, kUser};

// ---- "Uninstall": the record of an installation ----
inline constexpr TextSetting kUninstallDisplayName{"Uninstall", "DisplayName", ""};
// The uninstaller copy of the program.
inline constexpr TextSetting kUninstallString{"Uninstall", "UninstallString", ""};

// ---- The numbered lists ("<name>\Details" and its entries), machine hive ----
// Read below ListSubkey(name) and SettingsList::EntryKey(n).
inline constexpr IntSetting kListMaxId{"", "MaxID", 0, kMachine};
inline constexpr TextSetting kListEntryName{"", "Name", "", kMachine};
// The number or SIP address an auto-intercom or quick-transfer item calls.
inline constexpr TextSetting kListEntryNumber{"", "Number", "", kMachine};
inline constexpr IntSetting kListEntryUseKey{"", "UseKey", 0, kMachine};
inline constexpr IntSetting kListEntryKey{"", "Key", 0, kMachine};

// ---- "Recorder": call recording ----
inline constexpr BoolSetting kCorvessaLink{"Recorder", "Corvessalink", false, kUser};
inline constexpr TextSetting kRecorderFolder{"Recorder", "Folder", "", kUser};
inline constexpr TextSetting kCorvessaHost{"Recorder", "CorvessaHost", "localhost:4080", kUser};
inline constexpr TextSetting kCorvessaAccessCode{"Recorder", "CorvessaAccessCode", "", kUser};
inline constexpr BoolSetting kRecorderAuto{"Recorder", "Auto", false, kUser};

}  // namespace setting

// The definitions above, each once, for checks over all of them.
enum class SettingType { kText, kInt, kBool };

struct SettingEntry {
  std::string_view subkey;
  std::string_view value;
  SettingType type;
  SettingScope scope;
  std::string_view textDefault;  // of a text setting
  int intDefault = 0;            // of an int or bool setting
};

constexpr SettingEntry Entry(const TextSetting& s) { return {s.subkey, s.value, SettingType::kText, s.scope, s.def, 0}; }
constexpr SettingEntry Entry(const IntSetting& s) { return {s.subkey, s.value, SettingType::kInt, s.scope, "", s.def}; }
constexpr SettingEntry Entry(const BoolSetting& s) {
  return {s.subkey, s.value, SettingType::kBool, s.scope, "", s.def ? 1 : 0};
}

inline constexpr SettingEntry kAllSettings[] = {
    Entry(setting::kDoNotDisturb),
    Entry(setting::kEnableEmergencyMap),
    Entry(setting::kEmergencyMap),
    Entry(setting::kOtherEmergency),
    Entry(setting::kEmergencyLine),
    Entry(setting::kUseAgc),
    Entry(setting::kUseEchoCancellation),
    Entry(setting::kUseYLHandsets),
    Entry(setting::kRecordDeviceDevice),
    Entry(setting::kRecordDeviceChannel),
    Entry(setting::kUsePelloraServer),
    Entry(setting::kPelloraServer),
    Entry(setting::kInstallWizRun),
    Entry(setting::kRun),
    Entry(setting::kShowMissedCalls),
    Entry(setting::kPlayDevice),
    Entry(setting::kRingPlayDevice),
    Entry(setting::kUseDifRingDevice),
    Entry(setting::kEnableKeyTone),
    Entry(setting::kPlayVolume),
    Entry(setting::kRecordVolume),
    Entry(setting::kShowStatus),
    Entry(setting::kShowToolBar),
    Entry(setting::kLineConfigure),
    Entry(setting::kSipTraceOn),
    Entry(setting::kSipTraceAudioOn),
    Entry(setting::kRingTimeout),
    Entry(setting::kUseAddressBook),
    Entry(setting::kShowAddressBook),
    Entry(setting::kAddressDialogMaximized),
    Entry(setting::kAddressDialogX),
    Entry(setting::kAddressDialogY),
    Entry(setting::kAddressDialogWidth),
    Entry(setting::kAddressDialogHeight),
    Entry(setting::kWindowX),
    Entry(setting::kWindowY),
    Entry(setting::kIntercomAllowAll),
    Entry(setting::kIntercomAllow),
    Entry(setting::kHotkeyCommand),
    Entry(setting::kHotkeyCommandTo),
    Entry(setting::kToneDir),
    Entry(setting::kRecentCall),
    Entry(setting::kRecentCallDate),
    Entry(setting::kRecentCallReceived),
    Entry(setting::kSipPort),
    Entry(setting::kQuality),
    Entry(setting::kActive),
    Entry(setting::kStatic),
    Entry(setting::kStaticPublicIp),
    Entry(setting::kStaticSipPort),
    Entry(setting::kStun),
    Entry(setting::kStunServer1),
    Entry(setting::kStunServer2),
    Entry(setting::kUpnp),
    Entry(setting::kRtpPortBase),
    Entry(setting::kStaticRtpPortBase),
    Entry(setting::kEchoCancellation),
    Entry(setting::kNoiseGateBand),
    Entry(setting::kEchoBand),
    Entry(setting::kUseDefault),
    Entry(setting::kDisplayName),
    Entry(setting::kUserName),
    Entry(setting::kProxy),
    Entry(setting::kProxyPassword),
    Entry(setting::kUseOutboundServer),
    Entry(setting::kOutboundServer),
    Entry(setting::kUseAuthentication),
    Entry(setting::kAuthId),
    Entry(setting::kUseMapi),
    Entry(setting::kMailSmtpHost),
    Entry(setting::kReplyToEmail),
    Entry(setting::kSmtpRequireTls),
    Entry(setting::kSmtpCaFile),
    Entry(setting::kMakerWebHost),
    Entry(setting::kMakerWebHost2),
    Entry(setting::kMakerDownloadHost),
    Entry(setting::kMakerDownloadHost2),
    Entry(setting::kMakerUpdateHost),
    Entry(setting::kHandsetComponentPath),
    Entry(setting::kRelatedPDate),
    Entry(setting::kRelatedPCheck),
    Entry(setting::kVCheckDate),
    Entry(setting::kLastCheckVersion),
    Entry(setting::kUninstallDisplayName),
    Entry(setting::kUninstallString),
    Entry(setting::kListMaxId),
    Entry(setting::kListEntryName),
    Entry(setting::kListEntryNumber),
    Entry(setting::kListEntryUseKey),
    Entry(setting::kListEntryKey),
    Entry(setting::kCorvessaLink),
    Entry(setting::kRecorderFolder),
    Entry(setting::kCorvessaHost),
    Entry(setting::kCorvessaAccessCode),
    Entry(setting::kRecorderAuto),
};

}  // namespace telvano
