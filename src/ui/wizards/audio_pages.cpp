#include "ui/wizards/audio_pages.h"

#include <algorithm>
#include <span>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "foundation/settings_keys.h"
#include "media/device/sound_devices.h"
#include "media/device/sound_mixer.h"
#include "media/file/wav_file.h"
#include "media/stream/adapters.h"
#include "setup/talk_mode.h"
#include "ui/controls/level_meter.h"
#include "ui/controls/level_slider.h"

namespace telvano {

namespace {

using namespace wizard_id;

constexpr size_t kMaxPath = 259;

QString Q(const std::string& s) { return QString::fromStdString(s); }

QComboBox* AddCombo(QWidget& w, int id) {
  auto* combo = new QComboBox(&w);
  combo->setObjectName(ControlName(id));
  return combo;
}

// A label whose mnemonic moves to `buddy`.
QLabel* Label(QWidget& w, const char* text, QWidget* buddy) {
  auto* label = new QLabel(text, &w);
  label->setBuddy(buddy);
  return label;
}

void Fill(QComboBox* combo, const std::vector<std::string>& entries, int selected) {
  combo->clear();
  for (const std::string& e : entries) combo->addItem(Q(e));
  combo->setCurrentIndex(std::clamp(selected, 0, std::max(0, combo->count() - 1)));
}

int Selected(const DialogBase& page, int id) {
  auto* combo = page.Item<QComboBox>(id);
  return combo ? std::max(0, combo->currentIndex()) : 0;
}

std::string EntryText(const DialogBase& page, int id) {
  auto* combo = page.Item<QComboBox>(id);
  return combo ? combo->currentText().toStdString() : std::string();
}

LevelSlider* Slider(const DialogBase& page, int id) { return page.Item<LevelSlider>(id); }

void MicrophoneTemplate(QWidget& w) {
  auto* grid = new QGridLayout(&w);
  QComboBox* device = AddCombo(w, kRecordDevice);
  QComboBox* channel = AddCombo(w, kRecordChannel);
  grid->addWidget(Label(w, "Record &device (sound card):", device), 0, 0);
  grid->addWidget(device, 0, 1, 1, 3);
  grid->addWidget(Label(w, "Record &input (microphone):", channel), 1, 0);
  grid->addWidget(channel, 1, 1, 1, 3);
  grid->addWidget(new QLabel("Record volume:", &w), 2, 0);
  auto* mixer = new QPushButton("Open Windows Record Mixer", &w);
  mixer->setObjectName(ControlName(kRecordMixer));
  mixer->setAutoDefault(false);
  grid->addWidget(mixer, 2, 1, 1, 3);
  auto* slider = new LevelSlider(true, &w);
  slider->setObjectName(ControlName(kRecordVolume));
  grid->addWidget(slider, 3, 1, 1, 3);
  grid->addWidget(new QLabel("Speak into the microphone:", &w), 4, 0);
  auto* meter = new LevelMeter(&w);
  meter->setObjectName(ControlName(kRecordMeter));
  meter->setMinimumHeight(14);
  grid->addWidget(meter, 4, 1, 1, 3);
  grid->addWidget(new QLabel("|- low", &w), 5, 1, Qt::AlignLeft);
  grid->addWidget(new QLabel("-|-   good   -|-", &w), 5, 2, Qt::AlignHCenter);
  grid->addWidget(new QLabel("high -|", &w), 5, 3, Qt::AlignRight);
  auto* tutorial = new QLabel("Click here to go to the online tutorials on set up recording", &w);
  tutorial->setObjectName(ControlName(kRecordTutorial));
  grid->addWidget(tutorial, 6, 0, 1, 4);
  grid->setRowStretch(7, 1);
}

void PlaybackTemplate(QWidget& w) {
  auto* grid = new QGridLayout(&w);
  QComboBox* device = AddCombo(w, kPlayDevice);
  grid->addWidget(Label(w, "Play &device (sound card):", device), 0, 0);
  grid->addWidget(device, 0, 1);
  grid->addWidget(new QLabel("Playback volume:", &w), 1, 0);
  auto* slider = new LevelSlider(true, &w);
  slider->setObjectName(ControlName(kPlayVolume));
  grid->addWidget(slider, 1, 1);
  auto* hint = new QLabel("You should hear a test sound now. Adjust the volume until it is comfortable.", &w);
  hint->setWordWrap(true);
  grid->addWidget(hint, 2, 0, 1, 2);
  grid->setRowStretch(3, 1);
}

void TalkModeTemplate(QWidget& w) {
  auto* layout = new QVBoxLayout(&w);
  auto radio = [&](QWidget* parent, QLayout* into, int id, const char* text) {
    auto* b = new QRadioButton(text, parent);
    b->setObjectName(ControlName(id));
    into->addWidget(b);
  };
  auto* mode = new QGroupBox("Talk mode", &w);
  auto* modeLayout = new QVBoxLayout(mode);
  radio(mode, modeLayout, kSpeakers, "Use microphone and speakers (turn echo cancellation on)");
  radio(mode, modeLayout, kHeadset, "Use a headset (turn echo cancellation off)");
  radio(mode, modeLayout, kUsbHandset, "Use Halvern USB Phone (phone which plugs into USB port)");
  layout->addWidget(mode);
  auto* quality = new QGroupBox("Audio quality", &w);
  auto* qualityLayout = new QVBoxLayout(quality);
  radio(quality, qualityLayout, kDefaultQuality, "Use default settings (Recommended)");
  radio(quality, qualityLayout, kLowerBandwidth, "Prefer lower bandwidth usage (but with lower audio quality)");
  radio(quality, qualityLayout, kHigherQuality, "Prefer higher quality audio (but using more bandwidth)");
  layout->addWidget(quality);
  layout->addStretch();
}

}  // namespace


// ------------------------------------------------------------ microphone

MicrophonePage::MicrophonePage(const WizardEnvironment& env)
    : WizardPage("Microphone Connection and Record Volume",
                 "Is my microphone working and is the recording volume appropriate?", MicrophoneTemplate),
      env_(env),
      microphone_(env.audio, env.clock, env.gui) {
  microphone_.SetListener(this, 0);
}

MicrophonePage::~MicrophonePage() {
  microphone_.SetListener(nullptr, 0);
  microphone_.Stop();
}

void MicrophonePage::OnInitDialog() {
  const RecordSelection selection = SelectedRecordDevice(env_.audio, env_.settings);
  Fill(Item<QComboBox>(kRecordDevice), RecordDeviceList(env_.audio), selection.index);
  FillChannels();
  auto* channel = Item<QComboBox>(kRecordChannel);
  channel->setCurrentIndex(std::clamp(selection.line, 0, channel->count() - 1));
  Slider(*this, kRecordVolume)->SetValue(env_.settings.Read(setting::kRecordVolume));
  MakeHyperlink(window(), kRecordTutorial, kRecordingTutorialLink, env_.opener);
}

void MicrophonePage::FillChannels() {
  const int device = RecordMixerDevice(env_.audio, Selected(*this, kRecordDevice));
  auto* channel = Item<QComboBox>(kRecordChannel);
  const int previous = std::max(0, channel->currentIndex());
  Fill(channel, RecordSourceList(env_.audio, device), previous);
}

void MicrophonePage::OnDestroy() { StopCapture(); }
void MicrophonePage::OnSetActive() { StartCapture(); }
void MicrophonePage::OnKillActive() { StopCapture(); }

void MicrophonePage::StartCapture() {
  if (!window()) return;
  // The capture applies the chosen volume to the device's input as it opens.
  const bool started = microphone_.Start(AudioSinkRef(new CountingSink(kCaptureRate, 1)),
                                         EntryText(*this, kRecordDevice), Selected(*this, kRecordChannel),
                                         Slider(*this, kRecordVolume)->value());
  if (auto* meter = dynamic_cast<LevelMeter*>(Item(kRecordMeter))) {
    meter->setEnabled(started);
    if (!started) meter->SetLevels({});
  }
  if (!started) env_.log.Log("Cannot open the sound card to record from the microphone", kLogError);
}

void MicrophonePage::StopCapture() { microphone_.Stop(); }

void MicrophonePage::OnCommand(int id, int code) {
  switch (id) {
    case kRecordDevice:
      if (code != kNotifySelChange) return;
      FillChannels();
      StartCapture();
      break;
    case kRecordChannel:
      if (code == kNotifySelChange) StartCapture();
      break;
    case kRecordVolume:
      if (code != kNotifyChange) return;
      // At once on the running capture (its input and software gain).
      if (microphone_.IsCapturing()) {
        microphone_.SetVolume(Slider(*this, kRecordVolume)->value());
      } else {
        StartCapture();
      }
      break;
    case kRecordMixer:
      if (code == kNotifyClicked && !(env_.runRecordMixer ? env_.runRecordMixer() : RunDesktopRecordMixer()))
        env_.log.Log("No recording mixer program is installed (pavucontrol)", kLogWarning);
      break;
    default: break;
  }
}

void MicrophonePage::UpdateControls() {
  // The volume applies to a chosen input; the first entry leaves the
  // inputs to the desktop's mixer.
  const bool input = Selected(*this, kRecordChannel) > 0;
  Item(kRecordVolume)->setVisible(input);
  Item(kRecordMixer)->setVisible(!input);
}

bool MicrophonePage::OnOK() {
  env_.settings.Write(setting::kRecordDeviceDevice, EntryText(*this, kRecordDevice));
  env_.settings.Write(setting::kRecordDeviceChannel, Selected(*this, kRecordChannel));
  env_.settings.Write(setting::kRecordVolume, Slider(*this, kRecordVolume)->value());
  return true;
}

void MicrophonePage::Levels(const AudioLevels& levels, int) {
  if (auto* meter = dynamic_cast<LevelMeter*>(Item(kRecordMeter)))
    meter->SetLevels(std::span<const int8_t>(levels.level, std::min<size_t>(levels.channels, kMaxLevelChannels)));
}

void MicrophonePage::Stopped(int) {
  if (auto* meter = dynamic_cast<LevelMeter*>(Item(kRecordMeter))) meter->SetLevels({});
}

// ------------------------------------------------------------ playback

PlaybackPage::PlaybackPage(const WizardEnvironment& env)
    : WizardPage("Soundcard and Playback Volume",
                 "Are my speakers or headphones working and is the playback volume appropriate?", PlaybackTemplate),
      env_(env),
      player_(env.audio, env.clock, env.gui) {}

PlaybackPage::~PlaybackPage() { player_.Stop(); }

void PlaybackPage::OnInitDialog() {
  Fill(Item<QComboBox>(kPlayDevice), PlayDeviceList(env_.audio),
       SelectedPlayDevice(env_.audio, env_.settings, setting::kPlayDevice));
  Slider(*this, kPlayVolume)->SetValue(env_.settings.Read(setting::kPlayVolume));
}

void PlaybackPage::OnDestroy() { player_.Stop(); }
void PlaybackPage::OnSetActive() { StartPlayback(); }
void PlaybackPage::OnKillActive() { player_.Stop(); }

void PlaybackPage::StartPlayback() {
  if (!window()) return;
  std::string path = env_.settings.ReadFolder(kSystemTonesFolder).append("/Test.wav");
  if (path.size() > kMaxPath) path.resize(kMaxPath);
  AudioSourceRef clip = OpenWavFile(path);
  if (clip->IsSilent()) {
    player_.Stop();
    env_.log.Log(std::string("Cannot file system file: ").append(path), kLogError);
    return;
  }
  // From its start, again and again until the page is left.
  AudioSourceRef looped = LoopRegion(clip, 0, FramesToMs(clip->End(), clip->sampleRate()));
  player_.SetDeviceIndex(Selected(*this, kPlayDevice));
  if (!player_.Start(looped)) {
    env_.log.Log("Cannot open the sound card to play the test sound", kLogError);
    return;
  }
  player_.SetVolume(Slider(*this, kPlayVolume)->value());
}

void PlaybackPage::OnCommand(int id, int code) {
  if (id == kPlayDevice && code == kNotifySelChange) StartPlayback();
  if (id == kPlayVolume && code == kNotifyChange && player_.IsOpen())
    player_.SetVolume(Slider(*this, kPlayVolume)->value());
}

bool PlaybackPage::OnOK() {
  env_.settings.Write(setting::kPlayDevice, EntryText(*this, kPlayDevice));
  env_.settings.Write(setting::kPlayVolume, Slider(*this, kPlayVolume)->value());
  return true;
}

// ------------------------------------------------------------ talk mode

TalkModePage::TalkModePage(const WizardEnvironment& env)
    : WizardPage("Talk Mode and Audio Quality options", "Select your preferred talk mode and audio quality options.",
                 TalkModeTemplate),
      env_(env) {}

void TalkModePage::OnInitDialog() {
  int mode = kHeadset;
  switch (ReadTalkMode(env_.settings)) {
    case TalkMode::kSpeakers: mode = kSpeakers; break;
    case TalkMode::kUsbHandset: mode = kUsbHandset; break;
    case TalkMode::kHeadset: break;
  }
  int quality = kDefaultQuality;
  switch (ReadAudioQuality(env_.settings)) {
    case AudioQuality::kLowerBandwidth: quality = kLowerBandwidth; break;
    case AudioQuality::kHigherQuality: quality = kHigherQuality; break;
    case AudioQuality::kDefault: break;
  }
  Item<QRadioButton>(mode)->setChecked(true);
  Item<QRadioButton>(quality)->setChecked(true);
}

bool TalkModePage::OnOK() {
  auto on = [this](int id) { return Item<QRadioButton>(id)->isChecked(); };
  const TalkMode mode = on(kSpeakers) ? TalkMode::kSpeakers : on(kUsbHandset) ? TalkMode::kUsbHandset : TalkMode::kHeadset;
  const AudioQuality quality = on(kLowerBandwidth)  ? AudioQuality::kLowerBandwidth
                               : on(kHigherQuality) ? AudioQuality::kHigherQuality
                                                    : AudioQuality::kDefault;
  const bool handset = mode == TalkMode::kUsbHandset && env_.handsetComponent && env_.handsetComponent();
  if (mode == TalkMode::kUsbHandset && !handset)
    env_.log.Log("The USB phone component cannot be installed; the USB phone stays off", kLogWarning);
  StoreTalkMode(env_.settings, mode, quality, handset);
  return true;
}

}  // namespace telvano
