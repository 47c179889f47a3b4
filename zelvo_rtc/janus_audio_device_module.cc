/*
 * Stands between the voice engine and a replaceable platform audio module. Calls fetch a counted
 * reference to the platform module under lock_ and then use it unlocked, while audio passes
 * through a transport owned here, which applies mute and microphone scale. The module also
 * remembers which directions the caller wants running and a text key for each chosen device. When
 * the platform reports an error, a pending flag is set, and the next Process call finds the device
 * again by its key and restarts it.
 */
#include "zelvo_rtc/janus_audio_device_module.h"

#include <string.h>

#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "webrtc/modules/audio_device/dummy/file_audio_device_factory.h"

namespace {

// Wait reported to the process thread while no platform module is set.
const int kProcessIntervalWithoutDeviceMs = 1000;

// Looks a device text up: an exact id or name first, so that a saved "USB Audio 2" is never
// taken by a "USB Audio" listed before it; then the first id or name that begins the text.
int DeviceIndex(webrtc::AudioDeviceModule* module, const char* text, bool playout) {
  if (!module || !text || !text[0])
    return -1;
  int16_t count = playout ? module->PlayoutDevices() : module->RecordingDevices();
  if (count <= 0)
    return -1;
  // Both lists stay parallel to the device indexes: a device whose names can't be read gets empty
  // strings instead of being skipped, so position i still means device i.
  std::vector<std::string> ids, names;
  for (int16_t i = 0; i < count; ++i) {
    char name[webrtc::kAdmMaxDeviceNameSize] = {0};
    char id[webrtc::kAdmMaxGuidSize] = {0};
    int32_t result = playout ? module->PlayoutDeviceName(i, name, id)
                             : module->RecordingDeviceName(i, name, id);
    // Forces an end on both texts in case the module filled a buffer completely.
    name[sizeof(name) - 1] = id[sizeof(id) - 1] = '\0';
    ids.push_back(result == 0 ? id : "");
    names.push_back(result == 0 ? name : "");
  }
  const std::string wanted(text);
  for (int16_t i = 0; i < count; ++i) {
    // With "USB Audio" and "USB Audio 2" listed and "USB Audio 2" wanted, this pass skips index 0
    // and returns 1; the prefix pass alone would have returned 0.
    if ((!ids[i].empty() && ids[i] == wanted) || (!names[i].empty() && names[i] == wanted))
      return i;
  }
  for (int16_t i = 0; i < count; ++i) {
    // The listed text must begin the wanted one, not the reverse: "Mic A" matches a wanted "Mic A
    // (old)". Empty entries are excluded because an empty prefix would match everything.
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
  // RefCountedObject supplies the reference counting that the scoped pointer needs, so the module
  // is created through it and not directly.
  rtc::scoped_refptr<JanusAudioDeviceModule> module(
      new rtc::RefCountedObject<JanusAudioDeviceModule>());
  module->SetADM(platform.get());
  return module;
}

JanusAudioDeviceModule::JanusAudioDeviceModule() : audio_transport_(new JanusAudioTransport()) {}

// The platform module was given a plain pointer to the transport, so it is detached before the
// transport is destroyed.
JanusAudioDeviceModule::~JanusAudioDeviceModule() {
  ClearADM();
  audio_transport_.reset();
}

// Swaps the platform module while keeping the caller's registrations, which live in this object
// and its transport. Returns false, changing nothing, for null.
bool JanusAudioDeviceModule::SetADM(webrtc::AudioDeviceModule* adm) {
  if (!adm)
    return false;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> keep(adm);
  // Callbacks are connected before the module is published in adm_, so a caller that obtains it
  // through target() finds it already wired.
  adm->RegisterAudioCallback(audio_transport_.get());
  adm->RegisterEventObserver(this);
  // Declared outside the locked block so that the old module is called, and perhaps destroyed,
  // without lock_ held.
  rtc::scoped_refptr<webrtc::AudioDeviceModule> old;
  {
    rtc::CritScope lock(&lock_);
    old = adm_;
    adm_ = keep;
  }
  // Setting the same module again must not reach the detaching below, which would remove the
  // callbacks registered just above.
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

// Leaves this object without a platform module; operations that need one return -1 until SetADM
// supplies another.
void JanusAudioDeviceModule::SetFileSource(int, const char* input_file, const char* output_file) {
  ClearADM();
  webrtc::FileAudioDeviceFactory::SetFilenamesToUse(input_file, output_file);
}

// Returns a counted copy, so the module stays alive for the caller's whole operation even if
// ClearADM or SetADM replaces it meanwhile.
rtc::scoped_refptr<webrtc::AudioDeviceModule> JanusAudioDeviceModule::target() const {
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
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  return adm ? adm->TimeUntilNextProcess() : kProcessIntervalWithoutDeviceMs;
}

// Device restarts run from here, after the platform's own processing, and not inside the error
// callback that asked for them.
int32_t JanusAudioDeviceModule::Process() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  int32_t result = adm ? adm->Process() : 0;
  CheckDev();
  return result;
}

void JanusAudioDeviceModule::ProcessThreadAttached(webrtc::ProcessThread* process_thread) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  if (adm)
    adm->ProcessThreadAttached(process_thread);
}

// Restarts the directions that reported an error and are still wanted. State is copied under lock_
// and the slow device calls run without it. A device that is not found, or a step that fails,
// leaves its flag set, so each later Process call tries again.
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
    // Looked up afresh by key, since indexes can shift when devices come and go: a microphone
    // chosen at index 2 may return at index 1.
    int index = RecordDeviceIndex(adm.get(), record_key.c_str());
    if (index >= 0) {
      adm->StopRecording();
      // The steps must run in this order, and && stops at the first failure, so the flag is
      // cleared only once recording has really started.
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

// Called by the platform module. It only marks the direction for CheckDev; an error in a direction
// nobody started sets no flag but is still passed on.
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
  // Called after lock_ is released, so the observer's code does not run while other threads wait
  // for the lock.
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
  // Kept here and not handed to the platform module, whose single observer slot holds this object;
  // the reports are relayed from there.
  rtc::CritScope lock(&lock_);
  event_observer_ = eventCallback;
  return 0;
}

int32_t JanusAudioDeviceModule::RegisterAudioCallback(webrtc::AudioTransport* audioCallback) {
  // The engine's callback goes behind the transport, so it survives a change of platform module
  // without being registered again.
  if (audio_transport_)
    audio_transport_->set_downstream(audioCallback);
  return 0;
}

// Gives the text by which CheckDev finds the device later: the id when there is one, otherwise the
// name. Empty when there is no module or the query fails.
std::string JanusAudioDeviceModule::DeviceKey(bool playout, uint16_t index) const {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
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
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  if (!adm)
    return -1;
  int32_t result = adm->SetPlayoutDevice(index);
  if (result == 0) {
    // Remembered only after the platform accepted the index, so a refused choice keeps the earlier
    // key. The key is built before locking because it queries the device.
    std::string key = DeviceKey(true, index);
    rtc::CritScope lock(&lock_);
    play_key_ = key;
  }
  return result;
}

int32_t JanusAudioDeviceModule::SetRecordingDevice(uint16_t index) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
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

// The argument is ignored: every value selects kDefaultDevice.
int32_t JanusAudioDeviceModule::SetPlayoutDevice(WindowsDeviceType) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  return adm ? adm->SetPlayoutDevice(kDefaultDevice) : -1;
}

int32_t JanusAudioDeviceModule::SetRecordingDevice(WindowsDeviceType) {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  return adm ? adm->SetRecordingDevice(kDefaultDevice) : -1;
}

int32_t JanusAudioDeviceModule::InitPlayout() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  if (!adm)
    return -1;
  // Initialising twice counts as success and does not touch the device again.
  return adm->PlayoutIsInitialized() ? 0 : adm->InitPlayout();
}

int32_t JanusAudioDeviceModule::InitRecording() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  if (!adm)
    return -1;
  return adm->RecordingIsInitialized() ? 0 : adm->InitRecording();
}

int32_t JanusAudioDeviceModule::StartPlayout() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  if (!adm)
    return -1;
  // A platform module that already plays is accepted as it is; on a failed start, playing_ keeps
  // its previous value.
  if (!adm->Playing()) {
    int32_t result = adm->StartPlayout();
    if (result != 0)
      return result;
  }
  rtc::CritScope lock(&lock_);
  // A fresh start makes an earlier restart request obsolete; left set, it would make the next
  // CheckDev interrupt working playout.
  play_reset_pending_ = false;
  playing_ = true;
  return 0;
}

int32_t JanusAudioDeviceModule::StopPlayout() {
  {
    rtc::CritScope lock(&lock_);
    // Cleared before the device stops, so that a CheckDev pass beginning after this no longer
    // restarts it. It is cleared even when no module is set and -1 is returned.
    playing_ = false;
  }
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  return adm ? adm->StopPlayout() : -1;
}

// Reports what the caller asked for, not the device state: it stays true while a failed device
// waits for its restart.
bool JanusAudioDeviceModule::Playing() const {
  rtc::CritScope lock(&lock_);
  return playing_;
}

int32_t JanusAudioDeviceModule::StartRecording() {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  if (!adm)
    return -1;
  // Follows StartPlayout: the device is started only if idle, and the wanted state is recorded
  // only after success.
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
    // As in StopPlayout, the wish to record ends first, so an error reported during the stop
    // requests no restart.
    recording_ = false;
  }
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = target();
  return adm ? adm->StopRecording() : -1;
}

// The wanted state again, which stays true across a restart by CheckDev.
bool JanusAudioDeviceModule::Recording() const {
  rtc::CritScope lock(&lock_);
  return recording_;
}

// This and the following overrides add a log line and return the base class's result unchanged.
int32_t JanusAudioDeviceModule::SetMicrophoneVolume(uint32_t volume) {
  LOG(LS_INFO) << "SetMicrophoneVolume" << ": " << volume;
  return ForwardingAudioDeviceModule::SetMicrophoneVolume(volume);
}

int32_t JanusAudioDeviceModule::SetSpeakerVolume(uint32_t volume) {
  LOG(LS_INFO) << "SetSpeakerVolume" << ": " << volume;
  return ForwardingAudioDeviceModule::SetSpeakerVolume(volume);
}

int32_t JanusAudioDeviceModule::SetMicrophoneBoost(bool enable) {
  LOG(LS_INFO) << "SetMicrophoneBoost " << (enable ? 1 : 0);
  return ForwardingAudioDeviceModule::SetMicrophoneBoost(enable);
}

int32_t JanusAudioDeviceModule::SetSpeakerMute(bool enable) {
  LOG(LS_INFO) << "SetSpeakerMute " << (enable ? 1 : 0);
  return ForwardingAudioDeviceModule::SetSpeakerMute(enable);
}

int32_t JanusAudioDeviceModule::SetMicrophoneMute(bool enable) {
  LOG(LS_INFO) << "SetMicrophoneMute " << (enable ? 1 : 0);
  return ForwardingAudioDeviceModule::SetMicrophoneMute(enable);
}

int32_t JanusAudioDeviceModule::StartRawOutputFileRecording(
    const char pcmFileNameUTF8[webrtc::kAdmMaxFileNameSize]) {
  // The name is streamed as text before it is forwarded, so it must be a zero-terminated string
  // and not null.
  LOG(LS_INFO) << "StartRawOutputFileRecording " << pcmFileNameUTF8;
  return ForwardingAudioDeviceModule::StartRawOutputFileRecording(pcmFileNameUTF8);
}

int32_t JanusAudioDeviceModule::StopRawOutputFileRecording() {
  LOG(LS_INFO) << "StopRawOutputFileRecording ";
  return ForwardingAudioDeviceModule::StopRawOutputFileRecording();
}

int32_t JanusAudioDeviceModule::StartRawInputFileRecording(
    const char pcmFileNameUTF8[webrtc::kAdmMaxFileNameSize]) {
  LOG(LS_INFO) << "StartRawInputFileRecording " << pcmFileNameUTF8;
  return ForwardingAudioDeviceModule::StartRawInputFileRecording(pcmFileNameUTF8);
}

int32_t JanusAudioDeviceModule::StopRawInputFileRecording() {
  LOG(LS_INFO) << "StopRawInputFileRecording ";
  return ForwardingAudioDeviceModule::StopRawInputFileRecording();
}
