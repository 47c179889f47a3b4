#include "zelvo_rtc/janus_audio_device_module.h"

#include <string.h>

#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"

namespace {

const int kProcessIntervalWithoutDeviceMs = 1000;

// Looks a device text up: an exact id or name first, so that a saved "USB Audio 2" is never
// taken by a "USB Audio" listed before it; then the first id or name that begins the text.
int DeviceIndex(webrtc::AudioDeviceModule* module, const char* text, bool playout) {
  if (!module || !text || !text[0])
    return -1;
  int16_t count = playout ? module->PlayoutDevices() : module->RecordingDevices();
  if (count <= 0)
    return -1;
  std::vector<std::string> ids, names;
  for (int16_t i = 0; i < count; ++i) {
    char name[webrtc::kAdmMaxDeviceNameSize] = {0};
    char id[webrtc::kAdmMaxGuidSize] = {0};
    int32_t result = playout ? module->PlayoutDeviceName(i, name, id)
                             : module->RecordingDeviceName(i, name, id);
    name[sizeof(name) - 1] = id[sizeof(id) - 1] = '\0';
    ids.push_back(result == 0 ? id : "");
    names.push_back(result == 0 ? name : "");
  }
  const std::string wanted(text);
  for (int16_t i = 0; i < count; ++i) {
    if ((!ids[i].empty() && ids[i] == wanted) || (!names[i].empty() && names[i] == wanted))
      return i;
  }
  for (int16_t i = 0; i < count; ++i) {
    if ((!ids[i].empty() && wanted.compare(0, ids[i].size(), ids[i]) == 0) ||
        (!names[i].empty() && wanted.compare(0, names[i].size(), names[i]) == 0))
      return i;
  }
  return -1;
}

}  // namespace

int PlayDeviceIndex(webrtc::AudioDeviceModule* module, const char* text) {
  return DeviceIndex(module, text, true);
}

int RecordDeviceIndex(webrtc::AudioDeviceModule* module, const char* text) {
  return DeviceIndex(module, text, false);
}

rtc::scoped_refptr<JanusAudioDeviceModule> JanusAudioDeviceModule::Create(int32_t id) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> platform =
      webrtc::CreateAudioDeviceModule(id, kPlatformDefaultAudio);
  if (!platform)
    return nullptr;
  rtc::scoped_refptr<JanusAudioDeviceModule> module(
      new rtc::RefCountedObject<JanusAudioDeviceModule>());
  module->SetADM(platform.get());
  return module;
}

JanusAudioDeviceModule::JanusAudioDeviceModule() : audio_transport_(new JanusAudioTransport()) {}

JanusAudioDeviceModule::~JanusAudioDeviceModule() {
  ClearADM();
  audio_transport_.reset();
}

bool JanusAudioDeviceModule::SetADM(webrtc::AudioDeviceModule* adm) {
  if (!adm)
    return false;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> keep(adm);
  adm->RegisterAudioCallback(audio_transport_.get());
  adm->RegisterEventObserver(this);
  rtc::scoped_refptr<webrtc::AudioDeviceModule> old;
  {
    rtc::CritScope lock(&lock_);
    old = adm_;
    adm_ = keep;
  }
  if (old && old.get() != adm) {
    old->RegisterAudioCallback(nullptr);
    old->RegisterEventObserver(nullptr);
  }
  return true;
}

void JanusAudioDeviceModule::ClearADM() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> old;
  {
    rtc::CritScope lock(&lock_);
    old.swap(adm_);
  }
  if (!old)
    return;
  // Whoever else still holds the platform module must not reach this one through it.
  old->RegisterAudioCallback(nullptr);
  old->RegisterEventObserver(nullptr);
}

void JanusAudioDeviceModule::SetFileSource(int, const char* input_file, const char* output_file) {
  ClearADM();
  webrtc::FileAudioDeviceFactory::SetFilenamesToUse(input_file, output_file);
}

rtc::scoped_refptr<webrtc::AudioDeviceModule> JanusAudioDeviceModule::platform() const {
  rtc::CritScope lock(&lock_);
  return adm_;
}

bool JanusAudioDeviceModule::set_mute_output(bool mute) {
  if (!audio_transport_)
    return false;
  LOG(LS_INFO) << "set_mute_output " << (audio_transport_->mute() ? 1 : 0) << "->"
               << (mute ? 1 : 0);
  audio_transport_->set_mute(mute);
  return true;
}

bool JanusAudioDeviceModule::mute_output() const {
  return audio_transport_ ? audio_transport_->mute() : false;
}

bool JanusAudioDeviceModule::set_microphone_scale(float scale) {
  if (audio_transport_) {
    LOG(LS_INFO) << "set_microphone_scale " << audio_transport_->scale() << "->" << scale;
    audio_transport_->set_scale(scale);
  }
  return true;
}

float JanusAudioDeviceModule::get_microphone_scale() const {
  return audio_transport_ ? audio_transport_->scale() : 1.0f;
}

// Module processing.

int64_t JanusAudioDeviceModule::TimeUntilNextProcess() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->TimeUntilNextProcess() : kProcessIntervalWithoutDeviceMs;
}

int32_t JanusAudioDeviceModule::Process() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  int32_t result = adm ? adm->Process() : 0;
  CheckDev();
  return result;
}

void JanusAudioDeviceModule::ProcessThreadAttached(webrtc::ProcessThread* process_thread) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  if (adm)
    adm->ProcessThreadAttached(process_thread);
}

void JanusAudioDeviceModule::CheckDev() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm;
  std::string record_key, play_key;
  bool reset_record, reset_play;
  {
    rtc::CritScope lock(&lock_);
    adm = adm_;
    reset_record = recording_ && record_reset_pending_;
    reset_play = playing_ && play_reset_pending_;
    record_key = record_key_;
    play_key = play_key_;
  }
  if (!adm || (!reset_record && !reset_play))
    return;
  if (reset_record) {
    int index = RecordDeviceIndex(adm.get(), record_key.c_str());
    if (index >= 0) {
      adm->StopRecording();
      if (adm->SetRecordingDevice(static_cast<uint16_t>(index)) == 0 &&
          adm->InitRecording() == 0 && adm->StartRecording() == 0) {
        LOG(LS_INFO) << "ResetRecordDevice " << record_key;
        rtc::CritScope lock(&lock_);
        record_reset_pending_ = false;
      }
    }
  }
  if (reset_play) {
    int index = PlayDeviceIndex(adm.get(), play_key.c_str());
    if (index >= 0) {
      adm->StopPlayout();
      if (adm->SetPlayoutDevice(static_cast<uint16_t>(index)) == 0 &&
          adm->InitPlayout() == 0 && adm->StartPlayout() == 0) {
        LOG(LS_INFO) << "ResetPlayDevice " << play_key;
        rtc::CritScope lock(&lock_);
        play_reset_pending_ = false;
      }
    }
  }
}

void JanusAudioDeviceModule::OnErrorIsReported(
    const webrtc::AudioDeviceObserver::ErrorCode error) {
  webrtc::AudioDeviceObserver* observer;
  {
    rtc::CritScope lock(&lock_);
    const bool playout = error == webrtc::AudioDeviceObserver::kPlayoutError;
    const bool wanted = playout ? playing_ : recording_;
    LOG(LS_INFO) << "OnErrorIsReported" << ": " << (playout ? 1 : 0) << ", " << (wanted ? 1 : 0);
    if (wanted) {
      if (playout)
        play_reset_pending_ = true;
      else
        record_reset_pending_ = true;
    }
    observer = event_observer_;
  }
  if (observer)
    observer->OnErrorIsReported(error);
}

void JanusAudioDeviceModule::OnWarningIsReported(
    const webrtc::AudioDeviceObserver::WarningCode warning) {
  LOG(LS_INFO) << "OnWarningIsReported" << ": " << warning;
  webrtc::AudioDeviceObserver* observer;
  {
    rtc::CritScope lock(&lock_);
    observer = event_observer_;
  }
  if (observer)
    observer->OnWarningIsReported(warning);
}

// Operations with behaviour of their own.

int32_t JanusAudioDeviceModule::RegisterEventObserver(webrtc::AudioDeviceObserver* eventCallback) {
  rtc::CritScope lock(&lock_);
  event_observer_ = eventCallback;
  return 0;
}

int32_t JanusAudioDeviceModule::RegisterAudioCallback(webrtc::AudioTransport* audioCallback) {
  if (audio_transport_)
    audio_transport_->set_downstream(audioCallback);
  return 0;
}

std::string JanusAudioDeviceModule::DeviceKey(bool playout, uint16_t index) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  if (!adm)
    return std::string();
  char name[webrtc::kAdmMaxDeviceNameSize] = {0};
  char id[webrtc::kAdmMaxGuidSize] = {0};
  int32_t result =
      playout ? adm->PlayoutDeviceName(index, name, id) : adm->RecordingDeviceName(index, name, id);
  if (result != 0)
    return std::string();
  name[sizeof(name) - 1] = id[sizeof(id) - 1] = '\0';
  return id[0] ? id : name;
}

int32_t JanusAudioDeviceModule::SetPlayoutDevice(uint16_t index) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  if (!adm)
    return -1;
  int32_t result = adm->SetPlayoutDevice(index);
  if (result == 0) {
    std::string key = DeviceKey(true, index);
    rtc::CritScope lock(&lock_);
    play_key_ = key;
  }
  return result;
}

int32_t JanusAudioDeviceModule::SetRecordingDevice(uint16_t index) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  if (!adm)
    return -1;
  int32_t result = adm->SetRecordingDevice(index);
  if (result == 0) {
    std::string key = DeviceKey(false, index);
    rtc::CritScope lock(&lock_);
    record_key_ = key;
  }
  return result;
}

int32_t JanusAudioDeviceModule::SetPlayoutDevice(WindowsDeviceType) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetPlayoutDevice(kDefaultDevice) : -1;
}

int32_t JanusAudioDeviceModule::SetRecordingDevice(WindowsDeviceType) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetRecordingDevice(kDefaultDevice) : -1;
}

int32_t JanusAudioDeviceModule::InitPlayout() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  if (!adm)
    return -1;
  return adm->PlayoutIsInitialized() ? 0 : adm->InitPlayout();
}

int32_t JanusAudioDeviceModule::InitRecording() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  if (!adm)
    return -1;
  return adm->RecordingIsInitialized() ? 0 : adm->InitRecording();
}

int32_t JanusAudioDeviceModule::StartPlayout() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  if (!adm)
    return -1;
  if (!adm->Playing()) {
    int32_t result = adm->StartPlayout();
    if (result != 0)
      return result;
  }
  rtc::CritScope lock(&lock_);
  play_reset_pending_ = false;
  playing_ = true;
  return 0;
}

int32_t JanusAudioDeviceModule::StopPlayout() {
  {
    rtc::CritScope lock(&lock_);
    playing_ = false;
  }
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StopPlayout() : -1;
}

bool JanusAudioDeviceModule::Playing() const {
  rtc::CritScope lock(&lock_);
  return playing_;
}

int32_t JanusAudioDeviceModule::StartRecording() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  if (!adm)
    return -1;
  if (!adm->Recording()) {
    int32_t result = adm->StartRecording();
    if (result != 0)
      return result;
  }
  rtc::CritScope lock(&lock_);
  record_reset_pending_ = false;
  recording_ = true;
  return 0;
}

int32_t JanusAudioDeviceModule::StopRecording() {
  {
    rtc::CritScope lock(&lock_);
    recording_ = false;
  }
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StopRecording() : -1;
}

bool JanusAudioDeviceModule::Recording() const {
  rtc::CritScope lock(&lock_);
  return recording_;
}

int32_t JanusAudioDeviceModule::SetMicrophoneVolume(uint32_t volume) {
  LOG(LS_INFO) << "SetMicrophoneVolume" << ": " << volume;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetMicrophoneVolume(volume) : -1;
}

int32_t JanusAudioDeviceModule::SetSpeakerVolume(uint32_t volume) {
  LOG(LS_INFO) << "SetSpeakerVolume" << ": " << volume;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetSpeakerVolume(volume) : -1;
}

int32_t JanusAudioDeviceModule::SetMicrophoneBoost(bool enable) {
  LOG(LS_INFO) << "SetMicrophoneBoost " << (enable ? 1 : 0);
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetMicrophoneBoost(enable) : -1;
}

int32_t JanusAudioDeviceModule::SetSpeakerMute(bool enable) {
  LOG(LS_INFO) << "SetSpeakerMute " << (enable ? 1 : 0);
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetSpeakerMute(enable) : -1;
}

int32_t JanusAudioDeviceModule::SetMicrophoneMute(bool enable) {
  LOG(LS_INFO) << "SetMicrophoneMute " << (enable ? 1 : 0);
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetMicrophoneMute(enable) : -1;
}

int32_t JanusAudioDeviceModule::StartRawOutputFileRecording(
    const char pcmFileNameUTF8[webrtc::kAdmMaxFileNameSize]) {
  LOG(LS_INFO) << "StartRawOutputFileRecording " << pcmFileNameUTF8;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StartRawOutputFileRecording(pcmFileNameUTF8) : -1;
}

int32_t JanusAudioDeviceModule::StopRawOutputFileRecording() {
  LOG(LS_INFO) << "StopRawOutputFileRecording ";
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StopRawOutputFileRecording() : -1;
}

int32_t JanusAudioDeviceModule::StartRawInputFileRecording(
    const char pcmFileNameUTF8[webrtc::kAdmMaxFileNameSize]) {
  LOG(LS_INFO) << "StartRawInputFileRecording " << pcmFileNameUTF8;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StartRawInputFileRecording(pcmFileNameUTF8) : -1;
}

int32_t JanusAudioDeviceModule::StopRawInputFileRecording() {
  LOG(LS_INFO) << "StopRawInputFileRecording ";
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StopRawInputFileRecording() : -1;
}

// Everything else goes to the platform module unchanged.

int32_t JanusAudioDeviceModule::ActiveAudioLayer(AudioLayer* audioLayer) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->ActiveAudioLayer(audioLayer) : -1;
}

webrtc::AudioDeviceModule::ErrorCode JanusAudioDeviceModule::LastError() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->LastError() : kAdmErrArgument;
}

int32_t JanusAudioDeviceModule::Init() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->Init() : -1;
}

int32_t JanusAudioDeviceModule::Terminate() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->Terminate() : -1;
}

bool JanusAudioDeviceModule::Initialized() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->Initialized() : false;
}

int16_t JanusAudioDeviceModule::PlayoutDevices() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->PlayoutDevices() : -1;
}

int16_t JanusAudioDeviceModule::RecordingDevices() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->RecordingDevices() : -1;
}

int32_t JanusAudioDeviceModule::PlayoutDeviceName(uint16_t index,
                                                  char name[webrtc::kAdmMaxDeviceNameSize],
                                                  char guid[webrtc::kAdmMaxGuidSize]) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->PlayoutDeviceName(index, name, guid) : -1;
}

int32_t JanusAudioDeviceModule::RecordingDeviceName(uint16_t index,
                                                    char name[webrtc::kAdmMaxDeviceNameSize],
                                                    char guid[webrtc::kAdmMaxGuidSize]) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->RecordingDeviceName(index, name, guid) : -1;
}

int32_t JanusAudioDeviceModule::PlayoutIsAvailable(bool* available) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->PlayoutIsAvailable(available) : -1;
}

bool JanusAudioDeviceModule::PlayoutIsInitialized() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->PlayoutIsInitialized() : false;
}

int32_t JanusAudioDeviceModule::RecordingIsAvailable(bool* available) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->RecordingIsAvailable(available) : -1;
}

bool JanusAudioDeviceModule::RecordingIsInitialized() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->RecordingIsInitialized() : false;
}

int32_t JanusAudioDeviceModule::SetAGC(bool enable) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetAGC(enable) : -1;
}

bool JanusAudioDeviceModule::AGC() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->AGC() : false;
}

int32_t JanusAudioDeviceModule::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetWaveOutVolume(volumeLeft, volumeRight) : -1;
}

int32_t JanusAudioDeviceModule::WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->WaveOutVolume(volumeLeft, volumeRight) : -1;
}

int32_t JanusAudioDeviceModule::InitSpeaker() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->InitSpeaker() : -1;
}

bool JanusAudioDeviceModule::SpeakerIsInitialized() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SpeakerIsInitialized() : false;
}

int32_t JanusAudioDeviceModule::InitMicrophone() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->InitMicrophone() : -1;
}

bool JanusAudioDeviceModule::MicrophoneIsInitialized() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MicrophoneIsInitialized() : false;
}

int32_t JanusAudioDeviceModule::SpeakerVolumeIsAvailable(bool* available) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SpeakerVolumeIsAvailable(available) : -1;
}

int32_t JanusAudioDeviceModule::SpeakerVolume(uint32_t* volume) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SpeakerVolume(volume) : -1;
}

int32_t JanusAudioDeviceModule::MaxSpeakerVolume(uint32_t* maxVolume) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MaxSpeakerVolume(maxVolume) : -1;
}

int32_t JanusAudioDeviceModule::MinSpeakerVolume(uint32_t* minVolume) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MinSpeakerVolume(minVolume) : -1;
}

int32_t JanusAudioDeviceModule::SpeakerVolumeStepSize(uint16_t* stepSize) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SpeakerVolumeStepSize(stepSize) : -1;
}

int32_t JanusAudioDeviceModule::MicrophoneVolumeIsAvailable(bool* available) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MicrophoneVolumeIsAvailable(available) : -1;
}

int32_t JanusAudioDeviceModule::MicrophoneVolume(uint32_t* volume) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MicrophoneVolume(volume) : -1;
}

int32_t JanusAudioDeviceModule::MaxMicrophoneVolume(uint32_t* maxVolume) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MaxMicrophoneVolume(maxVolume) : -1;
}

int32_t JanusAudioDeviceModule::MinMicrophoneVolume(uint32_t* minVolume) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MinMicrophoneVolume(minVolume) : -1;
}

int32_t JanusAudioDeviceModule::MicrophoneVolumeStepSize(uint16_t* stepSize) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MicrophoneVolumeStepSize(stepSize) : -1;
}

int32_t JanusAudioDeviceModule::SpeakerMuteIsAvailable(bool* available) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SpeakerMuteIsAvailable(available) : -1;
}

int32_t JanusAudioDeviceModule::SpeakerMute(bool* enabled) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SpeakerMute(enabled) : -1;
}

int32_t JanusAudioDeviceModule::MicrophoneMuteIsAvailable(bool* available) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MicrophoneMuteIsAvailable(available) : -1;
}

int32_t JanusAudioDeviceModule::MicrophoneMute(bool* enabled) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MicrophoneMute(enabled) : -1;
}

int32_t JanusAudioDeviceModule::MicrophoneBoostIsAvailable(bool* available) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MicrophoneBoostIsAvailable(available) : -1;
}

int32_t JanusAudioDeviceModule::MicrophoneBoost(bool* enabled) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->MicrophoneBoost(enabled) : -1;
}

int32_t JanusAudioDeviceModule::StereoPlayoutIsAvailable(bool* available) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StereoPlayoutIsAvailable(available) : -1;
}

int32_t JanusAudioDeviceModule::SetStereoPlayout(bool enable) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetStereoPlayout(enable) : -1;
}

int32_t JanusAudioDeviceModule::StereoPlayout(bool* enabled) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StereoPlayout(enabled) : -1;
}

int32_t JanusAudioDeviceModule::StereoRecordingIsAvailable(bool* available) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StereoRecordingIsAvailable(available) : -1;
}

int32_t JanusAudioDeviceModule::SetStereoRecording(bool enable) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetStereoRecording(enable) : -1;
}

int32_t JanusAudioDeviceModule::StereoRecording(bool* enabled) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->StereoRecording(enabled) : -1;
}

int32_t JanusAudioDeviceModule::SetRecordingChannel(const ChannelType channel) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetRecordingChannel(channel) : -1;
}

int32_t JanusAudioDeviceModule::RecordingChannel(ChannelType* channel) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->RecordingChannel(channel) : -1;
}

int32_t JanusAudioDeviceModule::SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetPlayoutBuffer(type, sizeMS) : -1;
}

int32_t JanusAudioDeviceModule::PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->PlayoutBuffer(type, sizeMS) : -1;
}

int32_t JanusAudioDeviceModule::PlayoutDelay(uint16_t* delayMS) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->PlayoutDelay(delayMS) : -1;
}

int32_t JanusAudioDeviceModule::RecordingDelay(uint16_t* delayMS) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->RecordingDelay(delayMS) : -1;
}

int32_t JanusAudioDeviceModule::CPULoad(uint16_t* load) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->CPULoad(load) : -1;
}

int32_t JanusAudioDeviceModule::SetRecordingSampleRate(const uint32_t samplesPerSec) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetRecordingSampleRate(samplesPerSec) : -1;
}

int32_t JanusAudioDeviceModule::RecordingSampleRate(uint32_t* samplesPerSec) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->RecordingSampleRate(samplesPerSec) : -1;
}

int32_t JanusAudioDeviceModule::SetPlayoutSampleRate(const uint32_t samplesPerSec) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetPlayoutSampleRate(samplesPerSec) : -1;
}

int32_t JanusAudioDeviceModule::PlayoutSampleRate(uint32_t* samplesPerSec) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->PlayoutSampleRate(samplesPerSec) : -1;
}

int32_t JanusAudioDeviceModule::ResetAudioDevice() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->ResetAudioDevice() : -1;
}

int32_t JanusAudioDeviceModule::SetLoudspeakerStatus(bool enable) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->SetLoudspeakerStatus(enable) : -1;
}

int32_t JanusAudioDeviceModule::GetLoudspeakerStatus(bool* enabled) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->GetLoudspeakerStatus(enabled) : -1;
}

bool JanusAudioDeviceModule::BuiltInAECIsAvailable() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->BuiltInAECIsAvailable() : false;
}

bool JanusAudioDeviceModule::BuiltInAGCIsAvailable() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->BuiltInAGCIsAvailable() : false;
}

bool JanusAudioDeviceModule::BuiltInNSIsAvailable() const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->BuiltInNSIsAvailable() : false;
}

int32_t JanusAudioDeviceModule::EnableBuiltInAEC(bool enable) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->EnableBuiltInAEC(enable) : -1;
}

int32_t JanusAudioDeviceModule::EnableBuiltInAGC(bool enable) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->EnableBuiltInAGC(enable) : -1;
}

int32_t JanusAudioDeviceModule::EnableBuiltInNS(bool enable) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->EnableBuiltInNS(enable) : -1;
}

int JanusAudioDeviceModule::GetPlayoutAudioParameters(webrtc::AudioParameters* params) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->GetPlayoutAudioParameters(params) : -1;
}

int JanusAudioDeviceModule::GetRecordAudioParameters(webrtc::AudioParameters* params) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = platform();
  return adm ? adm->GetRecordAudioParameters(params) : -1;
}
