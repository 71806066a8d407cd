/*
 * Shows the sound settings as device lists, level sliders and option buttons, and writes them back
 * on OK. AudioTemplate builds the controls, OnInitDialog loads them from the settings, and OnOK
 * stores what they show. The recording device decides the input channel list, which
 * FillRecordChannels rebuilds at load and at each new device choice. OnCommand stores the page
 * before the setup wizard runs and loads it again afterwards, so the settings carry the values
 * between the two.
 */
#include "ui/options/audio_page.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "media/device/sound_devices.h"
#include "media/device/sound_mixer.h"
#include "platform/process/program.h"
#include "ui/controls/level_slider.h"
#include "ui/dialogs/help.h"
#include "ui/options/page_fields.h"

namespace telvano {

namespace {

using namespace audio_id;

constexpr int kHelpContext = 904;

LevelSlider* AddSlider(QFormLayout* form, QWidget& w, int id, const char* label) {
  auto* slider = new LevelSlider(true, &w);
  // The name is how Item finds the slider later, so it must come from the same number.
  slider->setObjectName(ControlName(id));
  form->addRow(label, slider);
  return slider;
}

void AudioTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* devices = new QGroupBox("Sound Devices", &w);
  auto* form = new QFormLayout(devices);
  AddList(form, *devices, kRecordDevice, "Sound Recorder Device:");
  AddList(form, *devices, kRecordChannel, "Audio Input Channel:");
  AddSlider(form, *devices, kRecordVolume, "Record Volume Level:");
  auto* mixer = new QPushButton("Open Windows Record Mixer", devices);
  mixer->setObjectName(ControlName(kRecordMixer));
  // Inside a dialog Qt makes push buttons auto-default, and Enter could then press this one
  // instead of OK.
  mixer->setAutoDefault(false);
  form->addRow("", mixer);
  auto* agc = new QCheckBox("Automatic Gain Control", devices);
  agc->setObjectName(ControlName(kAgc));
  form->addRow("", agc);
  AddList(form, *devices, kPlayDevice, "Sound Play Device:");
  AddSlider(form, *devices, kPlayVolume, "Play Volume Level:");
  auto* difRing = new QCheckBox("Different Device for Ringing", devices);
  difRing->setObjectName(ControlName(kDifferentRingDevice));
  // The cast picks the widget form of addRow; a bare nullptr would fit the layout form just as
  // well and not compile.
  form->addRow(difRing, static_cast<QWidget*>(nullptr));
  AddList(form, *devices, kRingDevice, "Ring Device:");
  layout->addWidget(devices);

  auto* communication = new QGroupBox("Communication Device", &w);
  auto* commLayout = new QVBoxLayout(communication);
  AddRadio(commLayout, *communication, kSpeakersEcho, "Use microphone and speakers and turn echo cancellation on");
  AddRadio(commLayout, *communication, kHeadset, "Use a headset (echo cancellation off)");
  AddRadio(commLayout, *communication, kUsbPhone, "Use a USB phone handset");
  layout->addWidget(communication);

  auto* quality = new QGroupBox("Quality / Bandwidth", &w);
  auto* qualityLayout = new QVBoxLayout(quality);
  AddRadio(qualityLayout, *quality, kDefaultQuality, "Use default settings (Recommended)");
  AddRadio(qualityLayout, *quality, kLowerBandwidth, "Prefer lower bandwidth usage (but with lower audio quality)");
  AddRadio(qualityLayout, *quality, kHigherQuality, "Prefer higher quality audio (but using more bandwidth)");
  layout->addWidget(quality);
  auto* row = new QHBoxLayout;
  AddButton(row, w, kAudioWizard, "Run Audio Setup Wizard");
  row->addStretch();
  layout->addLayout(row);
  layout->addStretch();
}

// Fills `list` with `entries` and selects the entry whose text is
// `stored` (exact match), else the first.
void FillDevices(QComboBox* list, const std::vector<std::string>& entries, const std::string& stored) {
  list->clear();
  // The first entry is the fallback, so a stored device that is no longer listed shows as entry 0,
  // and OK then stores that entry's text.
  int selected = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    list->addItem(QString::fromStdString(entries[i]));
    if (i > 0 && entries[i] == stored) selected = static_cast<int>(i);
  }
  list->setCurrentIndex(selected);
}

std::vector<std::string> Devices(AudioSystem* audio, bool play) {
  if (!audio) return {play ? kDefaultSoundOut : kDefaultSoundIn};
  return play ? PlayDeviceList(*audio) : RecordDeviceList(*audio);
}

// Devices are stored by their text, since their places in the list can shift as devices come and
// go; the input channel is stored by its place.
std::string Selected(const DialogBase& d, int id) { return d.Item<QComboBox>(id)->currentText().toStdString(); }

}  // namespace

// Keeps a reference to the settings and a plain pointer to the sound system; it owns neither, and
// both must outlive the page.
AudioPage::AudioPage(const Settings& settings, AudioSystem* audio, std::function<void(QWidget*)> runWizard)
    : PropertyPage("Audio", AudioTemplate), settings_(settings), audio_(audio), runWizard_(std::move(runWizard)) {}

void AudioPage::OnInitDialog() {
  FillDevices(Item<QComboBox>(kRecordDevice), Devices(audio_, false), settings_.Read(setting::kRecordDeviceDevice));
  // Must follow the recorder list, whose current entry decides which channels are listed.
  FillRecordChannels(settings_.Read(setting::kRecordDeviceChannel));
  FillDevices(Item<QComboBox>(kPlayDevice), Devices(audio_, true), settings_.Read(setting::kPlayDevice));
  FillDevices(Item<QComboBox>(kRingDevice), Devices(audio_, true), settings_.Read(setting::kRingPlayDevice));
  Item<LevelSlider>(kRecordVolume)->SetValue(settings_.Read(setting::kRecordVolume));
  Item<LevelSlider>(kPlayVolume)->SetValue(settings_.Read(setting::kPlayVolume));
  SetChecked(*this, kAgc, settings_.Read(setting::kUseAgc));
  SetChecked(*this, kDifferentRingDevice, settings_.Read(setting::kUseDifRingDevice));
  // Echo cancellation wins when both flags are set; with neither set the page shows the headset.
  const int communication = settings_.Read(setting::kUseEchoCancellation) ? kSpeakersEcho
                            : settings_.Read(setting::kUseYLHandsets)     ? kUsbPhone
                                                                          : kHeadset;
  SetChecked(*this, communication, true);
  // Numbers below 50 show as lower bandwidth and those above as higher quality. An absent setting
  // reads as 25, so it shows as lower bandwidth, not as the default choice.
  const int quality = settings_.Read(setting::kQuality.WithDefault(kQualityAbsent));
  SetChecked(*this, quality == kQualityDefault ? kDefaultQuality : quality < kQualityDefault ? kLowerBandwidth
                                                                                             : kHigherQuality,
             true);
  // The USB handset component is not part of this build.
  Enable(*this, kUsbPhone, false);
  Enable(*this, kAudioWizard, static_cast<bool>(runWizard_));
  Item(kUsbPhone)->setToolTip("The USB phone component is not installed.");
}

void AudioPage::FillRecordChannels(int select) {
  auto* list = Item<QComboBox>(kRecordChannel);
  std::vector<std::string> entries;
  if (audio_) {
    entries = RecordSourceList(*audio_, RecordMixerDevice(*audio_, Item<QComboBox>(kRecordDevice)->currentIndex()));
  } else {
    entries.push_back(kWindowsRecordMixer);
    entries.resize(kRecordSourceListMinimum);
  }
  list->clear();
  for (const std::string& e : entries) list->addItem(QString::fromStdString(e));
  // Keeps the choice by position: with three entries a stored 5 becomes 2 and -1 becomes 0. The
  // list must hold at least one entry, as std::clamp needs its upper bound not below its lower
  // one.
  list->setCurrentIndex(std::clamp(select, 0, list->count() - 1));
}

bool AudioPage::OnOK() {
  settings_.Write(setting::kRecordDeviceDevice, Selected(*this, kRecordDevice));
  settings_.Write(setting::kRecordDeviceChannel, Item<QComboBox>(kRecordChannel)->currentIndex());
  settings_.Write(setting::kRecordVolume, Item<LevelSlider>(kRecordVolume)->value());
  settings_.Write(setting::kUseAgc, Checked(*this, kAgc));
  settings_.Write(setting::kPlayDevice, Selected(*this, kPlayDevice));
  settings_.Write(setting::kPlayVolume, Item<LevelSlider>(kPlayVolume)->value());
  settings_.Write(setting::kUseDifRingDevice, Checked(*this, kDifferentRingDevice));
  settings_.Write(setting::kRingPlayDevice, Selected(*this, kRingDevice));
  settings_.Write(setting::kUseEchoCancellation, Checked(*this, kSpeakersEcho));
  // The USB phone needs its component, which this build cannot install:
  // the choice is stored as off, and OK still goes on.
  settings_.Write(setting::kUseYLHandsets, false);
  // One of three fixed numbers is stored, so a page opened on 60 shows higher quality and OK turns
  // it into 70.
  settings_.Write(setting::kQuality, Checked(*this, kDefaultQuality)   ? kQualityDefault
                                     : Checked(*this, kLowerBandwidth) ? kQualityLower
                                                                       : kQualityHigher);
  return true;
}

void AudioPage::OnHelp() { OpenManual(kHelpContext); }

void AudioPage::UpdateControls() {
  // Entry 0 leaves the level to the desktop's mixer, so the slider gives way to the button that
  // opens it.
  const bool channel = Item<QComboBox>(kRecordChannel)->currentIndex() > 0;
  Item(kRecordVolume)->setVisible(channel);
  Item(kRecordMixer)->setVisible(!channel);
  Enable(*this, kRingDevice, Checked(*this, kDifferentRingDevice));
}

void AudioPage::OnCommand(int id, int code) {
  if (id == kRecordDevice && code == kNotifySelChange) {
    // The position is read before the list is refilled, so the choice keeps its place among the
    // new device's channels, clamped to their count.
    FillRecordChannels(Item<QComboBox>(kRecordChannel)->currentIndex());
  } else if (id == kAudioWizard && runWizard_) {
    // The wizard starts from what the page shows and may change it.
    if (!OnOK()) return;
    runWizard_(window());
    // The page's window may be gone when the wizard returns; if it is still there, everything is
    // read again to show what is stored now.
    if (window()) OnInitDialog();
  } else if (id == kRecordMixer) {
    // The desktop's mixer, on its input devices.
    std::string reason;
    platform::StartProgram("pavucontrol", {"pavucontrol", "--tab=4"}, &reason);
  }
}

}  // namespace telvano
