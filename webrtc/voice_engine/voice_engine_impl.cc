/*
 * Connects the audio device to a set of channels and exposes the result through several interfaces
 * of one object. Init registers that object as the device's audio callback; API calls set flags on
 * channels, and the device is then started or stopped to match. Captured 10 ms blocks are
 * processed, metered, recorded and handed to the channels, while render blocks are mixed from the
 * playing channels and also serve as echo reference. Where locks nest, api_lock_ is taken first.
 * The two audio callbacks do not take it themselves, so the device can be stopped while it is
 * held.
 */
#include "webrtc/voice_engine/voice_engine_impl.h"

#include <string.h>

#include "webrtc/base/logging.h"
#include "webrtc/modules/audio_coding/acm2/rent_a_codec.h"
#include "webrtc/system_wrappers/include/trace.h"
#include "webrtc/voice_engine/include/voe_errors.h"
#include "webrtc/voice_engine/utility.h"

namespace webrtc {

namespace {
const int kVoiceEngineId = 1;

// The downcast holds because Create() builds a VoiceEngineImpl for every VoiceEngine it returns.
// There is no null check here; GetInterface and Delete test the pointer first.
VoiceEngineImpl* Impl(VoiceEngine* ve) { return static_cast<VoiceEngineImpl*>(ve); }

// Rates at which audio is passed to the processing module. A device running at 44100 Hz still
// works, but its audio skips processing and gives no echo reference.
bool ApmRate(int rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }
}  // namespace

// Defines the static GetInterface of one API class. The returned pointer is the engine itself
// converted to that base class, so no separate object is created. Each successful call adds a
// reference that must be given back with Release(), otherwise VoiceEngine::Delete refuses to run.
#define VOE_GET_INTERFACE(Interface)                               \
  Interface* Interface::GetInterface(VoiceEngine* voice_engine) { \
    if (!voice_engine) return nullptr;                            \
    Impl(voice_engine)->AddInterfaceRef();                        \
    return Impl(voice_engine);                                    \
  }
VOE_GET_INTERFACE(VoEBase)
VOE_GET_INTERFACE(VoEFile)
VOE_GET_INTERFACE(VoECodec)
VOE_GET_INTERFACE(VoEHardware)
VOE_GET_INTERFACE(VoENetwork)
VOE_GET_INTERFACE(VoERTP_RTCP)
VOE_GET_INTERFACE(VoEVolumeControl)
VOE_GET_INTERFACE(VoEAudioProcessing)
#undef VOE_GET_INTERFACE

VoiceEngine* VoiceEngine::Create() { return new VoiceEngineImpl(); }

// Takes the pointer by reference so that it can be nulled on success. After a refusal it is
// unchanged and still valid, so the caller can release the remaining interfaces and try again.
bool VoiceEngine::Delete(VoiceEngine*& voice_engine) {
  if (!voice_engine) return false;
  VoiceEngineImpl* impl = Impl(voice_engine);
  if (impl->interface_refs() > 0) {
    // Deleting now would leave the holders of those interfaces with a dangling pointer.
    LOG(LS_WARNING) << "VoiceEngine::Delete: " << impl->interface_refs()
                    << " interfaces still taken; not deleted";
    return false;
  }
  delete impl;
  voice_engine = nullptr;
  return true;
}

VoiceEngineImpl::VoiceEngineImpl() {}

VoiceEngineImpl::~VoiceEngineImpl() {
  // Stops the device and its callbacks before the processing module they use is destroyed.
  // Terminate leaves apm_ alone, so the destructor has to free it. On an engine that is not
  // initialized Terminate just returns 0.
  Terminate();
  pelorin_apm_destroy(apm_);
}

// Gives back one reference from GetInterface and returns how many are left. It does not delete the
// engine at zero; that is left to VoiceEngine::Delete. One call too many restores the count and
// returns -1, so the counter does not stay negative and hide a later reference.
int VoiceEngineImpl::Release() {
  int left = --interface_refs_;
  if (left < 0) {
    ++interface_refs_;
    return -1;
  }
  return left;
}

// Callers hold api_lock_, which guards last_error_. The fixed -1 lets a method store the code and
// fail in a single return statement. Successful calls do not reset the stored error.
int VoiceEngineImpl::SetError(int error) {
  last_error_ = error;
  return -1;
}

int VoiceEngineImpl::LastError() {
  rtc::CritScope lock(&api_lock_);
  return last_error_;
}

int VoiceEngineImpl::GetVersion(char version[1024]) {
  // The caller's buffer must have room for 1024 bytes: strncpy fills the first 1023, padding with
  // zeros after the text, and the last byte is set separately because strncpy does not terminate a
  // string that fills its limit.
  strncpy(version, "VoiceEngine 50 (opus, mp3, PCMU, PCMA, L16)", 1023);
  version[1023] = 0;
  return 0;
}

// Null before a successful Init and again after Terminate.
AudioDeviceModule* VoiceEngineImpl::audio_device_module() {
  rtc::CritScope lock(&api_lock_);
  return adm_.get();
}

int VoiceEngineImpl::Init(AudioDeviceModule* external_adm, AudioProcessing*) {
  rtc::CritScope lock(&api_lock_);
  // A repeated Init succeeds without doing anything, so a different external_adm passed then is
  // ignored until Terminate has run. The AudioProcessing argument is not used at all.
  if (initialized_) return 0;
  if (external_adm) {
    adm_ = external_adm;
  } else {
    adm_ = CreateAudioDeviceModule(kVoiceEngineId, AudioDeviceModule::kPlatformDefaultAudio);
    if (!adm_) {
      LOG(LS_ERROR) << "Init: no audio device module";
      return SetError(VE_AUDIO_DEVICE_MODULE_ERROR);
    }
  }
  process_thread_ = ProcessThread::Create("VoiceProcessThread");
  process_thread_->Start();
  // The module gets its periodic processing from this thread, so the thread exists before the
  // module is registered and the module is taken off again before the thread stops.
  process_thread_->RegisterModule(adm_.get());
  // The callback is registered before the module is initialized. An external module may already be
  // initialized, in which case its Init is skipped. On failure the steps are undone and adm_ is
  // cleared, so a later Init starts afresh.
  if (adm_->RegisterAudioCallback(this) != 0 || (!adm_->Initialized() && adm_->Init() != 0)) {
    LOG(LS_ERROR) << "Init: audio device module failed";
    process_thread_->DeRegisterModule(adm_.get());
    process_thread_->Stop();
    process_thread_.reset();
    adm_ = nullptr;
    return SetError(VE_AUDIO_DEVICE_MODULE_ERROR);
  }
  // The results are ignored, so a machine without a speaker or microphone can still initialize the
  // engine. Such a problem shows up later, when playout or recording is started.
  adm_->InitSpeaker();
  adm_->InitMicrophone();
  {
    rtc::CritScope apm(&apm_lock_);
    // apm_ survives Terminate, so a second Init reuses it together with its settings. Failure to
    // create it is only logged: audio then passes unprocessed, and the Set...Status methods try to
    // create it again.
    if (!apm_) apm_ = pelorin_apm_create();
    if (!apm_) LOG(LS_WARNING) << "Init: audio processing not available";
  }
  initialized_ = true;
  return 0;
}

// Undoes Init and drops channels and engine-level recorders. Calling it twice is harmless because
// the second call finds initialized_ false. Channel ids are not restarted, so an id from before
// Terminate does not come to mean a new channel.
int VoiceEngineImpl::Terminate() {
  rtc::CritScope lock(&api_lock_);
  if (!initialized_) return 0;
  {
    rtc::CritScope cs(&channels_lock_);
    // The map is emptied first, so callbacks that arrive while the device is stopping find no
    // channels. The lock is released before StopPlayout and StopRecording because a callback still
    // running needs it in Channels().
    channels_.clear();
  }
  adm_->StopPlayout();
  adm_->StopRecording();
  adm_->RegisterAudioCallback(nullptr);
  // The module leaves the process thread before it is terminated and released, otherwise the
  // thread could call into a module that is shut down or gone.
  process_thread_->DeRegisterModule(adm_.get());
  process_thread_->Stop();
  process_thread_.reset();
  adm_->Terminate();
  adm_ = nullptr;
  {
    rtc::CritScope cs(&capture_lock_);
    // Each recorder is dropped under the lock its audio callback uses, so it is not destroyed in
    // the middle of writing a frame.
    mic_recorder_.reset();
  }
  {
    rtc::CritScope cs(&render_lock_);
    mix_recorder_.reset();
  }
  initialized_ = false;
  return 0;
}

// Returns shared ownership, so the channel stays alive for the caller even if DeleteChannel
// removes it from the map meanwhile. An unknown id gives null.
std::shared_ptr<voe::Channel> VoiceEngineImpl::GetChannel(int channel) {
  rtc::CritScope cs(&channels_lock_);
  auto it = channels_.find(channel);
  return it == channels_.end() ? nullptr : it->second;
}

// Takes a snapshot so that callers can loop over channels without holding channels_lock_.
// Encoding, decoding or mixing therefore does not block channel creation, and a channel deleted
// during the loop lives until the snapshot is gone.
std::vector<std::shared_ptr<voe::Channel>> VoiceEngineImpl::Channels() {
  rtc::CritScope cs(&channels_lock_);
  std::vector<std::shared_ptr<voe::Channel>> v;
  v.reserve(channels_.size());
  for (auto& kv : channels_) v.push_back(kv.second);
  return v;
}

// Resolves the channel or sets the error and returns from the calling function.
#define VOE_CHANNEL_OR_FAIL(var, channel, what)                                        \
  std::shared_ptr<voe::Channel> var = GetChannel(channel);                             \
  if (!var) {                                                                          \
    WEBRTC_TRACE(kTraceError, kTraceVoice, channel, what "() failed to locate channel"); \
    rtc::CritScope error_lock(&api_lock_);                                             \
    return SetError(VE_CHANNEL_NOT_VALID);                                             \
  }

int VoiceEngineImpl::CreateChannel() {
  rtc::CritScope lock(&api_lock_);
  if (!initialized_) return SetError(VE_NOT_INITED);
  rtc::CritScope cs(&channels_lock_);
  // Ids come from a counter that only moves forward, so deleting channel 3 does not free the
  // number 3 for the next channel.
  int id = next_channel_++;
  channels_[id] = std::make_shared<voe::Channel>(id);
  return id;
}

int VoiceEngineImpl::DeleteChannel(int channel) {
  // Declared outside the locked scopes so that it outlives them. If this is the last reference,
  // the channel is destroyed after api_lock_ has been released.
  std::shared_ptr<voe::Channel> ch;
  {
    rtc::CritScope lock(&api_lock_);
    rtc::CritScope cs(&channels_lock_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return SetError(VE_CHANNEL_NOT_VALID);
    ch = it->second;
    channels_.erase(it);
  }
  // An audio callback may still hold this channel in its snapshot, so the flags are cleared even
  // though it has left the map. The device is then re-evaluated without it and stops if no other
  // user remains.
  ch->set_sending(false);
  ch->set_playing(false);
  rtc::CritScope lock(&api_lock_);
  UpdateRecording();
  UpdatePlayout();
  return 0;
}

// Makes the device's recording state match demand: it runs while a channel is sending or a
// microphone recorder exists. With two channels sending, stopping one changes nothing and stopping
// the second stops the device. The caller holds api_lock_, and changes the flag or recorder before
// calling.
int VoiceEngineImpl::UpdateRecording() {
  if (!adm_) return -1;
  bool need = false;
  for (auto& ch : Channels()) need = need || ch->sending();
  {
    // The capture callback can drop mic_recorder_ by itself, so even this test needs the lock. It
    // is released before the device is started or stopped, since the callback takes it too.
    rtc::CritScope cs(&capture_lock_);
    need = need || mic_recorder_;
  }
  if (need && !adm_->Recording()) {
    if (adm_->InitRecording() != 0 || adm_->StartRecording() != 0) {
      LOG(LS_WARNING) << "could not start recording on the audio device";
      return SetError(VE_AUDIO_DEVICE_MODULE_ERROR);
    }
  } else if (!need && adm_->Recording()) {
    adm_->StopRecording();
  }
  return 0;
}

// The playout twin of UpdateRecording, with the same requirement to hold api_lock_. Only playing
// channels count here; a recorder of the mix does not by itself start the device.
int VoiceEngineImpl::UpdatePlayout() {
  if (!adm_) return -1;
  bool need = false;
  for (auto& ch : Channels()) need = need || ch->playing();
  if (need && !adm_->Playing()) {
    if (adm_->InitPlayout() != 0 || adm_->StartPlayout() != 0) {
      LOG(LS_WARNING) << "could not start playout on the audio device";
      return SetError(VE_AUDIO_DEVICE_MODULE_ERROR);
    }
  } else if (!need && adm_->Playing()) {
    adm_->StopPlayout();
  }
  return 0;
}

int VoiceEngineImpl::StartReceive(int channel) {
  // The macro leaves a shared_ptr in ch, which keeps the channel alive to the end of this call.
  // For an unknown id it stores VE_CHANNEL_NOT_VALID and returns -1 from here.
  VOE_CHANNEL_OR_FAIL(ch, channel, "StartReceive");
  ch->set_receiving(true);
  return 0;
}

int VoiceEngineImpl::StopReceive(int channel) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "StopReceive");
  ch->set_receiving(false);
  return 0;
}

int VoiceEngineImpl::StartPlayout(int channel) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "StartPlayout");
  // The flag is set before UpdatePlayout because that method reads it to decide whether the device
  // is needed. Sending and both stop calls follow the same order.
  ch->set_playing(true);
  rtc::CritScope lock(&api_lock_);
  return UpdatePlayout();
}

int VoiceEngineImpl::StopPlayout(int channel) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "StopPlayout");
  ch->set_playing(false);
  rtc::CritScope lock(&api_lock_);
  return UpdatePlayout();
}

int VoiceEngineImpl::StartSend(int channel) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "StartSend");
  ch->set_sending(true);
  rtc::CritScope lock(&api_lock_);
  return UpdateRecording();
}

int VoiceEngineImpl::StopSend(int channel) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "StopSend");
  ch->set_sending(false);
  rtc::CritScope lock(&api_lock_);
  return UpdateRecording();
}

// ---- VoEFile

int VoiceEngineImpl::StartPlayingFileLocally(int channel, const char file_name_utf8[1024],
                                             bool loop, FileFormats format,
                                             float volume_scaling, int start_point_ms,
                                             int stop_point_ms) {
  // A null file name is logged as an empty string, because passing null to %s is undefined. The
  // channel still receives the original pointer.
  WEBRTC_TRACE(kTraceApiCall, kTraceVoice, channel,
               "StartPlayingFileLocally(channel=%d, fileNameUTF8[]=%s, loop=%d, format=%d, "
               "volumeScaling=%5.3f, startPointMs=%d, stopPointMs=%d)",
               channel, file_name_utf8 ? file_name_utf8 : "", loop, format, volume_scaling,
               start_point_ms, stop_point_ms);
  {
    // Held just for the check, so api_lock_ is free while the channel opens the file.
    rtc::CritScope lock(&api_lock_);
    if (!initialized_) return SetError(VE_NOT_INITED);
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "StartPlayingFileLocally");
  // The channel takes the start point before the volume scaling, the reverse of this method's own
  // parameters. Numeric conversion would let a swapped pair compile without an error.
  if (ch->StartPlayingFileLocally(file_name_utf8, loop, format, start_point_ms, volume_scaling,
                                  stop_point_ms) != 0) {
    rtc::CritScope lock(&api_lock_);
    return SetError(VE_BAD_FILE);
  }
  return 0;
}

int VoiceEngineImpl::StartPlayingFileLocally(int channel, InStream* stream, FileFormats format,
                                             float volume_scaling, int start_point_ms,
                                             int stop_point_ms, const CodecInst* codec) {
  WEBRTC_TRACE(kTraceApiCall, kTraceVoice, channel,
               "StartPlayingFileLocally(channel=%d, stream, format=%d, volumeScaling=%5.3f, "
               "startPointMs=%d, stopPointMs=%d)",
               channel, format, volume_scaling, start_point_ms, stop_point_ms);
  {
    rtc::CritScope lock(&api_lock_);
    if (!initialized_) return SetError(VE_NOT_INITED);
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "StartPlayingFileLocally");
  // Here too the start point goes before the scaling.
  if (ch->StartPlayingFileLocally(stream, format, start_point_ms, volume_scaling, stop_point_ms,
                                  codec) != 0) {
    rtc::CritScope lock(&api_lock_);
    return SetError(VE_BAD_FILE);
  }
  return 0;
}

int VoiceEngineImpl::StopPlayingFileLocally(int channel) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "StopPlayingFileLocally");
  return ch->StopPlayingFileLocally();
}

int VoiceEngineImpl::IsPlayingFileLocally(int channel) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "IsPlayingFileLocally");
  return ch->IsPlayingFileLocally() ? 1 : 0;
}

int VoiceEngineImpl::StartRecordingPlayout(int channel, const char* file_name_utf8,
                                           CodecInst* compression, int max_size_bytes) {
  // Channel -1 stands for the mix of all playing channels, which is recorded in NeedMorePlayData.
  // Other ids record a single channel, and that channel's result is returned without touching
  // last_error_.
  if (channel == -1) {
    std::unique_ptr<FileRecorder> rec(new FileRecorder);
    if (rec->StartRecordingFile(file_name_utf8, compression, max_size_bytes) != 0) {
      rtc::CritScope lock(&api_lock_);
      return SetError(VE_BAD_FILE);
    }
    // The recorder is opened before render_lock_ is taken, so the playout callback does not wait
    // for file access. A failed start leaves an earlier recording running; a successful one
    // replaces it here.
    rtc::CritScope cs(&render_lock_);
    mix_recorder_ = std::move(rec);
    return 0;
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "StartRecordingPlayout");
  return ch->StartRecordingPlayout(file_name_utf8, compression, max_size_bytes);
}

int VoiceEngineImpl::StartRecordingPlayout(int channel, OutStream* stream,
                                           CodecInst* compression) {
  if (channel == -1) {
    std::unique_ptr<FileRecorder> rec(new FileRecorder);
    if (rec->StartRecordingStream(stream, compression) != 0) {
      rtc::CritScope lock(&api_lock_);
      return SetError(VE_BAD_ARGUMENT);
    }
    // As with the file variant, only the handover to the playout callback happens under the lock.
    rtc::CritScope cs(&render_lock_);
    mix_recorder_ = std::move(rec);
    return 0;
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "StartRecordingPlayout");
  return ch->StartRecordingPlayout(stream, compression);
}

int VoiceEngineImpl::StopRecordingPlayout(int channel) {
  if (channel == -1) {
    rtc::CritScope cs(&render_lock_);
    // Stopping when nothing is being recorded also returns 0. The lock keeps the recorder from
    // vanishing while NeedMorePlayData writes to it.
    mix_recorder_.reset();
    return 0;
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "StopRecordingPlayout");
  return ch->StopRecordingPlayout();
}

int VoiceEngineImpl::StartRecordingMicrophone(const char* file_name_utf8, CodecInst* compression,
                                              int max_size_bytes) {
  rtc::CritScope lock(&api_lock_);
  if (!initialized_) return SetError(VE_NOT_INITED);
  std::unique_ptr<FileRecorder> rec(new FileRecorder);
  if (rec->StartRecordingFile(file_name_utf8, compression, max_size_bytes) != 0)
    return SetError(VE_BAD_FILE);
  {
    rtc::CritScope cs(&capture_lock_);
    // The running capture callback starts using the new recorder with its next block. An earlier
    // one is replaced only after the new one has started.
    mic_recorder_ = std::move(rec);
  }
  // The recorder alone counts as demand, so this starts the device even when no channel is
  // sending. It must already be in place, or UpdateRecording would see no need for it.
  return UpdateRecording();
}

int VoiceEngineImpl::StartRecordingMicrophone(OutStream* stream, CodecInst* compression) {
  rtc::CritScope lock(&api_lock_);
  if (!initialized_) return SetError(VE_NOT_INITED);
  std::unique_ptr<FileRecorder> rec(new FileRecorder);
  if (rec->StartRecordingStream(stream, compression) != 0) return SetError(VE_BAD_ARGUMENT);
  {
    rtc::CritScope cs(&capture_lock_);
    mic_recorder_ = std::move(rec);
  }
  return UpdateRecording();
}

int VoiceEngineImpl::StopRecordingMicrophone() {
  rtc::CritScope lock(&api_lock_);
  {
    rtc::CritScope cs(&capture_lock_);
    // Removed before UpdateRecording so that it no longer counts as demand; the device then stops
    // unless a channel is sending.
    mic_recorder_.reset();
  }
  if (initialized_) UpdateRecording();
  return 0;
}

// ---- VoECodec

int VoiceEngineImpl::NumOfCodecs() { return static_cast<int>(ACMCodecDB::Database().size()); }

int VoiceEngineImpl::GetCodec(int index, CodecInst& codec) {
  const std::vector<CodecInst>& db = ACMCodecDB::Database();
  // Valid indexes run from 0 to NumOfCodecs() - 1. The sign is tested before the cast to size_t,
  // which would turn -1 into a huge number.
  if (index < 0 || index >= static_cast<int>(db.size())) {
    rtc::CritScope lock(&api_lock_);
    return SetError(VE_INVALID_ARGUMENT);
  }
  codec = db[static_cast<size_t>(index)];
  return 0;
}

int VoiceEngineImpl::SetSendCodec(int channel, const CodecInst& codec) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "SetSendCodec");
  if (ch->SetSendCodec(codec) != 0) {
    rtc::CritScope lock(&api_lock_);
    return SetError(VE_CODEC_ERROR);
  }
  return 0;
}

int VoiceEngineImpl::GetSendCodec(int channel, CodecInst& codec) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetSendCodec");
  // The channel's result is passed on as it is and last_error_ stays unchanged, unlike in
  // SetSendCodec, which stores VE_CODEC_ERROR on failure.
  return ch->GetSendCodec(&codec);
}

int VoiceEngineImpl::GetRecCodec(int channel, CodecInst& codec) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetRecCodec");
  return ch->GetRecCodec(&codec);
}

int VoiceEngineImpl::SetRecPayloadType(int channel, const CodecInst& codec) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "SetRecPayloadType");
  if (ch->SetRecPayloadType(codec) != 0) {
    rtc::CritScope lock(&api_lock_);
    return SetError(VE_CODEC_ERROR);
  }
  return 0;
}

int VoiceEngineImpl::GetRecPayloadType(int channel, CodecInst& codec) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetRecPayloadType");
  return ch->GetRecPayloadType(&codec);
}

// ---- VoEHardware

#define VOE_ADM_OR_FAIL()                                 \
  rtc::CritScope lock(&api_lock_);                        \
  if (!initialized_) return SetError(VE_NOT_INITED);

int VoiceEngineImpl::GetNumOfRecordingDevices(int& devices) {
  // The lock declared inside this macro lasts to the end of the method, not just for the check.
  // Terminate therefore cannot release adm_ while it is in use.
  VOE_ADM_OR_FAIL();
  devices = adm_->RecordingDevices();
  return 0;
}

int VoiceEngineImpl::GetNumOfPlayoutDevices(int& devices) {
  VOE_ADM_OR_FAIL();
  devices = adm_->PlayoutDevices();
  return 0;
}

int VoiceEngineImpl::GetRecordingDeviceName(int index, char name[128], char guid[128]) {
  VOE_ADM_OR_FAIL();
  // The module takes a 16-bit index. Without this test the cast would wrap 65536 to 0 and quietly
  // select the first device; negative values are refused as well.
  if (index < 0 || index > 0xFFFF) return SetError(VE_INVALID_ARGUMENT);
  return adm_->RecordingDeviceName(static_cast<uint16_t>(index), name, guid) == 0 ? 0 : -1;
}

int VoiceEngineImpl::GetPlayoutDeviceName(int index, char name[128], char guid[128]) {
  VOE_ADM_OR_FAIL();
  if (index < 0 || index > 0xFFFF) return SetError(VE_INVALID_ARGUMENT);
  return adm_->PlayoutDeviceName(static_cast<uint16_t>(index), name, guid) == 0 ? 0 : -1;
}

int VoiceEngineImpl::SetRecordingDevice(int index, bool, bool) {
  VOE_ADM_OR_FAIL();
  if (index < 0 || index > 0xFFFF) return SetError(VE_INVALID_ARGUMENT);
  // Recording is stopped around the switch and resumed only if it was running. The restart is
  // attempted even when the new index was refused, so one bad index need not end a call; the
  // refusal is still returned at the end. The two bool arguments are ignored.
  const bool was = adm_->Recording();
  if (was) adm_->StopRecording();
  int r = adm_->SetRecordingDevice(static_cast<uint16_t>(index));
  adm_->InitMicrophone();
  if (was && (adm_->InitRecording() != 0 || adm_->StartRecording() != 0))
    return SetError(VE_AUDIO_DEVICE_MODULE_ERROR);
  return r == 0 ? 0 : SetError(VE_AUDIO_DEVICE_MODULE_ERROR);
}

int VoiceEngineImpl::SetPlayoutDevice(int index) {
  VOE_ADM_OR_FAIL();
  if (index < 0 || index > 0xFFFF) return SetError(VE_INVALID_ARGUMENT);
  // Same stop, switch and restart sequence as in SetRecordingDevice, applied to playout.
  const bool was = adm_->Playing();
  if (was) adm_->StopPlayout();
  int r = adm_->SetPlayoutDevice(static_cast<uint16_t>(index));
  adm_->InitSpeaker();
  if (was && (adm_->InitPlayout() != 0 || adm_->StartPlayout() != 0))
    return SetError(VE_AUDIO_DEVICE_MODULE_ERROR);
  return r == 0 ? 0 : SetError(VE_AUDIO_DEVICE_MODULE_ERROR);
}

int VoiceEngineImpl::SetRecordingSampleRate(unsigned int rate) {
  VOE_ADM_OR_FAIL();
  return adm_->SetRecordingSampleRate(rate) == 0 ? 0 : -1;
}

int VoiceEngineImpl::RecordingSampleRate(unsigned int* rate) const {
  // The const_cast is needed because audio_device_module() is not const: it takes api_lock_.
  // Without a module the result is -1, and last_error_ is not changed.
  AudioDeviceModule* adm = const_cast<VoiceEngineImpl*>(this)->audio_device_module();
  return adm && adm->RecordingSampleRate(rate) == 0 ? 0 : -1;
}

int VoiceEngineImpl::SetPlayoutSampleRate(unsigned int rate) {
  VOE_ADM_OR_FAIL();
  return adm_->SetPlayoutSampleRate(rate) == 0 ? 0 : -1;
}

int VoiceEngineImpl::PlayoutSampleRate(unsigned int* rate) const {
  AudioDeviceModule* adm = const_cast<VoiceEngineImpl*>(this)->audio_device_module();
  return adm && adm->PlayoutSampleRate(rate) == 0 ? 0 : -1;
}

// ---- VoENetwork

int VoiceEngineImpl::RegisterExternalTransport(int channel, Transport& transport) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "RegisterExternalTransport");
  // The channel receives the address of the caller's transport, not a copy. Its refusal is
  // reported as VE_INVALID_OPERATION.
  if (ch->RegisterExternalTransport(&transport) != 0) {
    rtc::CritScope lock(&api_lock_);
    return SetError(VE_INVALID_OPERATION);
  }
  return 0;
}

int VoiceEngineImpl::DeRegisterExternalTransport(int channel) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "DeRegisterExternalTransport");
  return ch->DeRegisterExternalTransport();
}

int VoiceEngineImpl::ReceivedRTPPacket(int channel, const void* data, size_t length) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "ReceivedRTPPacket");
  return ch->ReceivedRTPPacket(static_cast<const uint8_t*>(data), length);
}

int VoiceEngineImpl::ReceivedRTCPPacket(int channel, const void* data, size_t length) {
  // A null buffer, or one shorter than the 4-byte RTCP common header, returns -1 without setting
  // last_error_.
  VOE_CHANNEL_OR_FAIL(ch, channel, "ReceivedRTCPPacket");
  // Reports are accepted and not interpreted: the engine sends none of its own.
  return data && length >= 4 ? 0 : -1;
}

int VoiceEngineImpl::ReceivedPCMData(int channel, const int16_t* samples,
                                     size_t samples_per_channel, int sample_rate_hz,
                                     size_t num_channels) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "ReceivedPCMData");
  return ch->ReceivedPCMData(samples, samples_per_channel, sample_rate_hz, num_channels);
}

int VoiceEngineImpl::RegisterPcmSendSink(int channel, VoEPcmSink* sink) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "RegisterPcmSendSink");
  ch->SetPcmSendSink(sink);
  return 0;
}

// ---- VoERTP_RTCP

int VoiceEngineImpl::SetLocalSSRC(int channel, unsigned int ssrc) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "SetLocalSSRC");
  ch->SetLocalSSRC(ssrc);
  return 0;
}

int VoiceEngineImpl::GetLocalSSRC(int channel, unsigned int& ssrc) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetLocalSSRC");
  ssrc = ch->local_ssrc();
  return 0;
}

int VoiceEngineImpl::GetRemoteSSRC(int channel, unsigned int& ssrc) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetRemoteSSRC");
  ssrc = ch->remote_ssrc();
  return 0;
}

int VoiceEngineImpl::SetRTCPStatus(int channel, bool) {
  // The requested state is ignored: switching RTCP on or off succeeds for any existing channel,
  // and GetRTCPStatus keeps reporting false.
  VOE_CHANNEL_OR_FAIL(ch, channel, "SetRTCPStatus");
  return 0;
}

int VoiceEngineImpl::GetRTCPStatus(int channel, bool& enabled) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetRTCPStatus");
  enabled = false;
  return 0;
}

int VoiceEngineImpl::GetRTPStatistics(int channel, CallStatistics& stats) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetRTPStatistics");
  stats = ch->statistics();
  return 0;
}

// ---- VoEVolumeControl

int VoiceEngineImpl::ToDeviceVolume(unsigned int volume, bool speaker) {
  // Maps the API's 0-255 onto the device's own min-max range. The caller holds api_lock_, has
  // checked that the engine is initialized and has limited volume to 255. Failure is a plain -1,
  // and the caller stores the error.
  uint32_t max = 0, min = 0;
  // The bitwise | makes both queries run and leaves r non-zero if either fails.
  int r = speaker ? adm_->MaxSpeakerVolume(&max) | adm_->MinSpeakerVolume(&min)
                  : adm_->MaxMicrophoneVolume(&max) | adm_->MinMicrophoneVolume(&min);
  // An empty or reversed range cannot be scaled, and the unsigned subtraction below would wrap.
  if (r != 0 || max <= min) return -1;
  // Adding 127 before dividing by 255 rounds to the nearest step, and 64 bits keep the product
  // from overflowing. For a range of 0-100, volume 128 gives (12800 + 127) / 255 = 50.
  return static_cast<int>(min + (static_cast<uint64_t>(max - min) * volume + 127) / 255);
}

int VoiceEngineImpl::FromDeviceVolume(bool speaker, unsigned int* volume) {
  // The inverse of ToDeviceVolume, also rounded to nearest. With a range of 0-100, device level 50
  // gives (12750 + 50) / 100 = 128. A device with few steps does not return every value exactly:
  // 127 is also stored as 50 and reads back as 128.
  uint32_t v = 0, max = 0, min = 0;
  int r = speaker ? adm_->SpeakerVolume(&v) | adm_->MaxSpeakerVolume(&max) |
                        adm_->MinSpeakerVolume(&min)
                  : adm_->MicrophoneVolume(&v) | adm_->MaxMicrophoneVolume(&max) |
                        adm_->MinMicrophoneVolume(&min);
  // Rejects max equal to min, which would divide by zero, and a level below min, which would wrap
  // in the unsigned subtraction. Unlike ToDeviceVolume, this stores the error itself.
  if (r != 0 || max <= min || v < min) return SetError(VE_SOUNDCARD_ERROR);
  *volume = static_cast<unsigned int>((static_cast<uint64_t>(v - min) * 255 + (max - min) / 2) /
                                      (max - min));
  return 0;
}

int VoiceEngineImpl::SetSpeakerVolume(unsigned int volume) {
  VOE_ADM_OR_FAIL();
  if (volume > 255) return SetError(VE_INVALID_ARGUMENT);
  int v = ToDeviceVolume(volume, true);
  if (v < 0 || adm_->SetSpeakerVolume(static_cast<uint32_t>(v)) != 0)
    return SetError(VE_SOUNDCARD_ERROR);
  return 0;
}

int VoiceEngineImpl::GetSpeakerVolume(unsigned int& volume) {
  VOE_ADM_OR_FAIL();
  return FromDeviceVolume(true, &volume);
}

int VoiceEngineImpl::SetMicVolume(unsigned int volume) {
  VOE_ADM_OR_FAIL();
  if (volume > 255) return SetError(VE_INVALID_ARGUMENT);
  int v = ToDeviceVolume(volume, false);
  if (v < 0 || adm_->SetMicrophoneVolume(static_cast<uint32_t>(v)) != 0)
    return SetError(VE_SOUNDCARD_ERROR);
  return 0;
}

int VoiceEngineImpl::GetMicVolume(unsigned int& volume) {
  VOE_ADM_OR_FAIL();
  return FromDeviceVolume(false, &volume);
}

int VoiceEngineImpl::SetInputMute(int channel, bool enable) {
  if (channel == -1) {
    // Channel -1 applies the setting to the channels that exist now; one created later is not
    // affected. GetInputMute has no such case and needs a real channel.
    for (auto& ch : Channels()) ch->set_input_mute(enable);
    return 0;
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "SetInputMute");
  ch->set_input_mute(enable);
  return 0;
}

int VoiceEngineImpl::GetInputMute(int channel, bool& enabled) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetInputMute");
  enabled = ch->input_mute();
  return 0;
}

int VoiceEngineImpl::GetSpeechInputLevel(unsigned int& level) {
  // AudioLevel has its own lock, so api_lock_ is not needed. The value changes once per ten
  // captured blocks and is measured after audio processing. A peak of 12000 reads as 6, the entry
  // at index 12 of the level table.
  level = static_cast<unsigned int>(input_level_.Level());
  return 0;
}

int VoiceEngineImpl::GetSpeechInputLevelFullRange(unsigned int& level) {
  level = static_cast<unsigned int>(input_level_.LevelFullRange());
  return 0;
}

int VoiceEngineImpl::GetSpeechOutputLevel(int channel, unsigned int& level) {
  if (channel == -1) {
    // Channel -1 reads the level of the complete mix, as measured in NeedMorePlayData, instead of
    // that of one channel.
    level = static_cast<unsigned int>(mix_level_.Level());
    return 0;
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetSpeechOutputLevel");
  level = static_cast<unsigned int>(ch->output_level().Level());
  return 0;
}

int VoiceEngineImpl::GetSpeechOutputLevelFullRange(int channel, unsigned int& level) {
  if (channel == -1) {
    level = static_cast<unsigned int>(mix_level_.LevelFullRange());
    return 0;
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetSpeechOutputLevelFullRange");
  level = static_cast<unsigned int>(ch->output_level().LevelFullRange());
  return 0;
}

int VoiceEngineImpl::SetChannelOutputVolumeScaling(int channel, float scaling) {
  // Written as a negated range test so that NaN is refused too: comparisons with NaN are false, so
  // a test for below 0 or above 10 would let it through.
  if (!(scaling >= 0.0f && scaling <= 10.0f)) {
    rtc::CritScope lock(&api_lock_);
    return SetError(VE_INVALID_ARGUMENT);
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "SetChannelOutputVolumeScaling");
  ch->SetOutputVolumeScaling(scaling);
  return 0;
}

int VoiceEngineImpl::GetChannelOutputVolumeScaling(int channel, float& scaling) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetChannelOutputVolumeScaling");
  scaling = ch->output_volume_scaling();
  return 0;
}

int VoiceEngineImpl::SetOutputVolumePan(int channel, float left, float right) {
  // Both gains must lie in 0-1; the negated form again catches NaN.
  if (!(left >= 0.0f && left <= 1.0f && right >= 0.0f && right <= 1.0f)) {
    rtc::CritScope lock(&api_lock_);
    return SetError(VE_INVALID_ARGUMENT);
  }
  VOE_CHANNEL_OR_FAIL(ch, channel, "SetOutputVolumePan");
  ch->SetOutputVolumePan(left, right);
  return 0;
}

int VoiceEngineImpl::GetOutputVolumePan(int channel, float& left, float& right) {
  VOE_CHANNEL_OR_FAIL(ch, channel, "GetOutputVolumePan");
  ch->GetOutputVolumePan(&left, &right);
  return 0;
}

// ---- VoEAudioProcessing

int VoiceEngineImpl::SetNsStatus(bool enable, NsModes mode) {
  rtc::CritScope cs(&apm_lock_);
  // Settings can be made before Init, or after Init failed to create the module, so it is created
  // on demand. It then stays until the destructor.
  if (!apm_) apm_ = pelorin_apm_create();
  if (!apm_) return -1;
  // kNsUnchanged keeps the earlier mode, which allows switching on or off without knowing it.
  // Default is stored as moderate, so GetNsStatus reports the concrete mode.
  if (mode != kNsUnchanged) ns_mode_ = mode == kNsDefault ? kNsModerateSuppression : mode;
  // Levels count up from kNsLowSuppression as 0, which relies on the suppression modes being
  // consecutive in the enum; moderate becomes 1. kNsConference lies outside that run and is mapped
  // to 2 by hand.
  const int level = ns_mode_ == kNsConference ? 2 : static_cast<int>(ns_mode_) - kNsLowSuppression;
  if (pelorin_apm_set_ns(apm_, enable, level) != 0) return -1;
  // Set only after the module accepted the change, so ns_ does not claim a state that was refused.
  ns_ = enable;
  return 0;
}

int VoiceEngineImpl::GetNsStatus(bool& enabled, NsModes& mode) {
  rtc::CritScope cs(&apm_lock_);
  enabled = ns_;
  mode = ns_mode_;
  return 0;
}

int VoiceEngineImpl::SetAgcStatus(bool enable, AgcModes mode) {
  rtc::CritScope cs(&apm_lock_);
  if (!apm_) apm_ = pelorin_apm_create();
  if (!apm_) return -1;
  if (mode != kAgcUnchanged) agc_mode_ = mode == kAgcDefault ? kAgcAdaptiveDigital : mode;
  // Adaptive analog is 0, adaptive digital is 1 and any other stored mode is 2. Only the analog
  // mode leads to a new microphone level in RecordedDataIsAvailable.
  const int m = agc_mode_ == kAgcAdaptiveAnalog ? 0 : agc_mode_ == kAgcAdaptiveDigital ? 1 : 2;
  if (pelorin_apm_set_agc(apm_, enable, m) != 0) return -1;
  agc_ = enable;
  return 0;
}

int VoiceEngineImpl::GetAgcStatus(bool& enabled, AgcModes& mode) {
  rtc::CritScope cs(&apm_lock_);
  enabled = agc_;
  mode = agc_mode_;
  return 0;
}

int VoiceEngineImpl::SetEcStatus(bool enable, EcModes mode) {
  rtc::CritScope cs(&apm_lock_);
  if (!apm_) apm_ = pelorin_apm_create();
  if (!apm_) return -1;
  // Default and conference are both stored as kEcAec, and that is what GetEcStatus returns
  // afterwards. Only kEcAecm selects the module's other mode.
  if (mode != kEcUnchanged) ec_mode_ = (mode == kEcDefault || mode == kEcConference) ? kEcAec : mode;
  if (pelorin_apm_set_ec(apm_, enable, ec_mode_ == kEcAecm ? 1 : 0) != 0) return -1;
  ec_ = enable;
  return 0;
}

int VoiceEngineImpl::GetEcStatus(bool& enabled, EcModes& mode) {
  rtc::CritScope cs(&apm_lock_);
  enabled = ec_;
  mode = ec_mode_;
  return 0;
}

int VoiceEngineImpl::SetHighPassFilterStatus(bool enable) {
  rtc::CritScope cs(&apm_lock_);
  if (!apm_) apm_ = pelorin_apm_create();
  if (!apm_ || pelorin_apm_set_hpf(apm_, enable) != 0) return -1;
  // Besides being reported, this flag is one of the four that decide whether captured audio goes
  // through the module at all.
  hpf_ = enable;
  return 0;
}

bool VoiceEngineImpl::IsHighPassFilterEnabled() {
  rtc::CritScope cs(&apm_lock_);
  return hpf_;
}

// ---- AudioTransport

int32_t VoiceEngineImpl::RecordedDataIsAvailable(
    const void* audio_samples, const size_t n_samples, const size_t n_bytes_per_sample,
    const size_t n_channels, const uint32_t samples_per_sec, const uint32_t total_delay_ms,
    const int32_t, const uint32_t current_mic_level, const bool, uint32_t& new_mic_level) {
  // Stays 0 unless analog gain control wants a different level, so a rejected block does not ask
  // for a change either.
  new_mic_level = 0;
  // Accepts exactly 10 ms of 16-bit mono or stereo. The byte count covers all channels of one
  // sample: 48000 Hz stereo means 480 samples of 4 bytes, 960 values in total. The size test
  // protects the fixed frame buffer that the samples are copied into.
  if (!audio_samples || n_channels == 0 || n_channels > 2 ||
      n_bytes_per_sample != 2 * n_channels ||
      n_samples * n_channels > AudioFrame::kMaxDataSizeSamples ||
      n_samples != samples_per_sec / 100)
    return -1;
  // Works on a copy, so processing in place does not modify the device's buffer.
  AudioFrame frame;
  frame.UpdateFrame(-1, 0, static_cast<const int16_t*>(audio_samples), n_samples,
                    static_cast<int>(samples_per_sec), AudioFrame::kNormalSpeech,
                    AudioFrame::kVadUnknown, n_channels);
  {
    rtc::CritScope cs(&apm_lock_);
    // Remembered for NeedMorePlayData, which must deliver the echo reference at this rate. It is
    // stored even when the rate is unsuitable for processing, so that the render side skips the
    // reference as well.
    capture_rate_ = static_cast<int>(samples_per_sec);
    if (apm_ && (ec_ || agc_ || ns_ || hpf_) && ApmRate(frame.sample_rate_hz_)) {
      int new_level = static_cast<int>(current_mic_level);
      // The delay passed is the sum of the device's reported delay and render_delay_ms_. The level
      // is handed back only if processing succeeded, analog gain control is on and the value
      // really changed.
      if (pelorin_apm_process_capture(apm_, frame.data_, frame.samples_per_channel_,
                                      frame.sample_rate_hz_, frame.num_channels_,
                                      static_cast<int>(total_delay_ms) + render_delay_ms_,
                                      static_cast<int>(current_mic_level), &new_level) == 0 &&
          agc_ && agc_mode_ == kAgcAdaptiveAnalog && new_level != static_cast<int>(current_mic_level))
        new_mic_level = static_cast<uint32_t>(new_level);
    }
  }
  // Follows processing, so the meter, the recorder and the channels all get the processed signal.
  input_level_.ComputeLevel(frame);
  {
    rtc::CritScope cs(&capture_lock_);
    // A recorder that fails on one block is dropped at once instead of being tried again every 10
    // ms.
    if (mic_recorder_ && !mic_recorder_->RecordAudio(frame)) mic_recorder_.reset();
  }
  // Every channel gets the frame, sending or not, as no flag is tested here. They work from a
  // snapshot, so channels_lock_ is not held meanwhile.
  for (auto& ch : Channels()) ch->ProcessAndSend(frame);
  return 0;
}

int32_t VoiceEngineImpl::NeedMorePlayData(const size_t n_samples, const size_t n_bytes_per_sample,
                                          const size_t n_channels, const uint32_t samples_per_sec,
                                          void* audio_samples, size_t& n_samples_out,
                                          int64_t* elapsed_time_ms, int64_t* ntp_time_ms) {
  // No timing is known for mixed audio, which -1 signals. These outputs are set before validation
  // so that they are defined on failure too.
  if (elapsed_time_ms) *elapsed_time_ms = -1;
  if (ntp_time_ms) *ntp_time_ms = -1;
  n_samples_out = 0;
  // The same 10 ms, 16-bit, mono or stereo rule as for capture; it also bounds the loop and copy
  // below to the frame's buffer.
  if (!audio_samples || n_channels == 0 || n_channels > 2 ||
      n_bytes_per_sample != 2 * n_channels || n_samples != samples_per_sec / 100 ||
      n_samples * n_channels > AudioFrame::kMaxDataSizeSamples)
    return -1;
  const size_t total = n_samples * n_channels;
  AudioFrame mix;
  // A null data pointer makes UpdateFrame fill the frame with zeros, so the device gets silence
  // when no channel is playing.
  mix.UpdateFrame(-1, 0, nullptr, n_samples, static_cast<int>(samples_per_sec),
                  AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, n_channels);
  AudioFrame part;
  for (auto& ch : Channels()) {
    if (!ch->playing()) continue;
    // Each channel is asked for the device's own rate and channel count, so its block lines up
    // with the mix and total covers both.
    ch->GetAudioFrame(static_cast<int>(samples_per_sec), n_channels, &part);
    voe::MixWithSat(mix.data_, part.data_, total);
  }
  {
    rtc::CritScope cs(&render_lock_);
    // Meter and recorder see the mix after channel volumes but before the device's own speaker
    // volume.
    mix_level_.ComputeLevel(mix);
    if (mix_recorder_ && !mix_recorder_->RecordAudio(mix)) mix_recorder_.reset();
  }
  {
    rtc::CritScope cs(&apm_lock_);
    // The reference is useful only to echo cancellation, so the resampling is skipped when that is
    // off or the capture rate does not suit the module.
    if (apm_ && ec_ && ApmRate(capture_rate_)) {
      // The echo reference goes in at the capture's rate, mono.
      AudioFrame reference;
      // Rate and channel count are set first because RemixAndResample reads its target format from
      // the destination frame. Stereo playout at 48000 Hz with capture at 16000 Hz becomes 160
      // mono samples. The resampler is a member because it carries filter state from block to
      // block.
      reference.sample_rate_hz_ = capture_rate_;
      reference.num_channels_ = 1;
      voe::RemixAndResample(mix, &apm_render_resampler_, &reference);
      pelorin_apm_analyze_render(apm_, reference.data_, reference.samples_per_channel_,
                                 reference.sample_rate_hz_, 1);
    }
  }
  // total counts values over all channels, so 480 stereo samples copy 1920 bytes. n_samples_out is
  // per channel and reports 480.
  memcpy(audio_samples, mix.data_, total * sizeof(int16_t));
  n_samples_out = n_samples;
  return 0;
}

}  // namespace webrtc
