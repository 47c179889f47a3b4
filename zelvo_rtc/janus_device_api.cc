/*
 * Builds the media engine piece by piece on demand and maps device and volume calls onto its audio
 * module. The constructor applies the saved choices, which can already start the work thread and
 * create the module; pc_factory() makes sure of both threads and the module before it creates the
 * factory from them. A device switch looks up indexes, runs SetAdmDevice() on the work thread and
 * then saves the names, while volumes are converted between percent and the device's own range.
 * Clear() lets go of the factory first, then the module, and stops the work thread last.
 */
#include "zelvo_rtc/janus_device_api.h"

#include <string.h>

#include "webrtc/base/asyncinvoker.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/media/devices/devicemanager.h"
#include "zelvo_rtc/janus_config.h"
#include "zelvo_rtc/janus_video_capturer.h"

namespace zelvo_rtc {

namespace {

const size_t kDeviceTextSize = 64;

// Percents outside 0 to 100 are held at the ends, so that no volume falls outside the
// device's range.
int ClampPercent(int percent) { return percent < 0 ? 0 : (percent > 100 ? 100 : percent); }

// Multiplies before dividing, so small ranges keep their precision: for 0 to 255, 50 percent gives
// 12750 / 100 = 127. The product fits 32 bits as long as max - min is at most 42949672.
uint32_t VolumeOfPercent(uint32_t min, uint32_t max, int percent) {
  return min + (max - min) * static_cast<uint32_t>(ClampPercent(percent)) / 100;
}

// Needs max different from min, which ReadVolumeRange() checks, and current not below min. Both
// conversions round down, so a volume may read back one lower: in a range of 0 to 255, 50 percent
// is set as 127 and comes back as 12700 / 255 = 49.
int PercentOfVolume(uint32_t min, uint32_t max, uint32_t current) {
  return static_cast<int>((current - min) * 100 / (max - min));
}

// Reads the speaker's (or microphone's) range, and current value when asked, over the caller's
// starting values; false, with the log line, for a range of no width.
bool ReadVolumeRange(JanusAudioDeviceModule* module, bool speaker, const char* operation,
                     uint32_t* min, uint32_t* max, uint32_t* current) {
  if (speaker) {
    module->MaxSpeakerVolume(max);
    module->MinSpeakerVolume(min);
    if (current)
      module->SpeakerVolume(current);
  } else {
    module->MaxMicrophoneVolume(max);
    module->MinMicrophoneVolume(min);
    if (current)
      module->MicrophoneVolume(current);
  }
  // The results of the module calls are not looked at; equal ends are what tells a range that
  // cannot be used. It must be refused here because PercentOfVolume() divides by the width.
  if (*max != *min)
    return true;
  LOG(LS_INFO) << operation << ": " << " error maybe not init";
  return false;
}

// The destination must hold kDeviceTextSize bytes. A text of 80 bytes is cut to 63, followed by
// the zero.
void CopyDeviceText(char* dest, const std::string& text) {
  size_t n = text.size() < kDeviceTextSize - 1 ? text.size() : kDeviceTextSize - 1;
  memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

}  // namespace

JanusDevice* JanusDevice::Instance() {
  static JanusDevice device;
  return &device;
}

JanusDevice::JanusDevice() {
  // Made first so that the store outlives the engine at exit.
  JanusConfig::Instance();
  load();
}

JanusDevice::~JanusDevice() { Clear(); }

// Runs inside the constructor, while the static in Instance() is still being initialised, so
// nothing called from here may go through Instance().
void JanusDevice::load() {
  default_video_device_ = GetCfgStr("Device", "Camera", "");
  std::string microphone = GetCfgStr("Device", "MicDev", "");
  std::string speaker = GetCfgStr("Device", "SpeakDev", "");
  if (!microphone.empty() || !speaker.empty())
    SetAudioDevice(microphone.c_str(), speaker.c_str());
  // Saved as a percentage, which is what SetMicrophoneVolume() takes. A 0, which is also what a
  // missing key reads as, leaves the device's level alone.
  int volume = GetCfgInt("Audio", "VolIn", 0);
  if (volume != 0)
    SetMicrophoneVolume(volume);
}

// Creation and threads.

bool JanusDevice::Init(int mode) {
  rtc::CritScope lock(&thread_lock_);
  // Adopting the thread that is already adopted changes nothing, so the factory may stay. A
  // different thread, an owned one or a mode that makes a new one forces its release.
  const bool adopts_same_thread =
      (mode == 1 || mode == 2) && !own_signal_thread_ && signal_thread_ == rtc::Thread::Current();
  if (pc_factory_ && !adopts_same_thread) {
    // The factory signals on the thread it was made with, which is about to be replaced (and,
    // when owned, deleted): the next pc_factory() makes one for the new thread.
    LOG(LS_INFO) << "release pcfactory " << static_cast<void*>(pc_factory_.get())
                 << " of the old signalling thread";
    pc_factory_ = nullptr;
    // Points into the factory just released, so it must not outlive it.
    voice_engine_ = nullptr;
  }
  // Only a thread made here is deleted; an adopted one belongs to the host and is merely
  // forgotten.
  if (signal_thread_ && own_signal_thread_) {
    LOG(LS_INFO) << "delete owner thread " << static_cast<void*>(signal_thread_);
    delete signal_thread_;
    signal_thread_ = nullptr;
    own_signal_thread_ = false;
  }
  if (mode == 1 || mode == 2) {
    own_signal_thread_ = false;
    // If Current() gives null here, there is still no signalling thread, and the next
    // signal_thread() call makes an owned one.
    signal_thread_ = rtc::Thread::Current();
  } else {
    own_signal_thread_ = true;
    signal_thread_ = new rtc::Thread();
    // The name has to be set before Start(), as rtc::Thread does not take one while running.
    signal_thread_->SetName("ZVSignal", signal_thread_);
    signal_thread_->Start();
  }
  LOG_F(LS_INFO) << mode << " got thread " << static_cast<void*>(signal_thread_)
                 << ",owner=" << (own_signal_thread_ ? 1 : 0);
  return true;
}

rtc::Thread* JanusDevice::signal_thread() {
  rtc::CritScope lock(&thread_lock_);
  // Init() enters thread_lock_ a second time on this thread, which works because
  // rtc::CriticalSection may be re-entered by its holder.
  if (!signal_thread_)
    Init(0);
  return signal_thread_;
}

rtc::Thread* JanusDevice::existing_signal_thread() {
  rtc::CritScope lock(&thread_lock_);
  return signal_thread_;
}

rtc::Thread* JanusDevice::work_thread() {
  rtc::CritScope lock(&thread_lock_);
  if (!work_thread_) {
    work_thread_.reset(new rtc::Thread());
    work_thread_->SetName("ZVWork", work_thread_.get());
    work_thread_->Start();
  }
  return work_thread_.get();
}

// Invoke() blocks until the work thread has created the module, so that thread must be free to run
// it. When creation fails audio_module_ stays null, and the next call tries again.
JanusAudioDeviceModule* JanusDevice::checkAudioModule() {
  if (audio_module_)
    return audio_module_.get();
  audio_module_ = work_thread()->Invoke<rtc::scoped_refptr<JanusAudioDeviceModule>>(
      [] { return JanusAudioDeviceModule::Create(999); });
  return audio_module_.get();
}

JanusAudioDeviceModule* JanusDevice::audio_module() {
  if (checkAudioModule())
    adm_checked_ = true;
  return audio_module_.get();
}

// Returns the existing factory or makes one, and gives null when creation fails, so callers have
// to check.
rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> JanusDevice::pc_factory() {
  if (!signal_thread())
    return nullptr;
  if (pc_factory_)
    return pc_factory_;
  // These calls are made for their effect: the creation below reads the members directly and needs
  // them filled.
  work_thread();
  signal_thread();
  checkAudioModule();
  pc_factory_ = webrtc::CreatePeerConnectionFactory(work_thread_.get(), signal_thread_,
                                                    audio_module_.get(), nullptr, nullptr);
  if (!pc_factory_)
    return nullptr;
  voice_engine_ = pc_factory_->getVoiceEngine();
  LOG(LS_INFO) << "pcfactory " << static_cast<void*>(pc_factory_.get()) << " got VoiceEngine "
               << static_cast<void*>(voice_engine_);
  return pc_factory_;
}

bool JanusDevice::checkPcFactory() { return pc_factory() != nullptr; }

// May create the whole factory as a side effect. The pointer is null when that fails, and stays
// valid only until Init() or Clear() releases the factory.
webrtc::VoiceEngine* JanusDevice::getVoiceEngine() {
  if (!voice_engine_)
    pc_factory();
  return voice_engine_;
}

cricket::DeviceManagerInterface* JanusDevice::dev_mgr() {
  checkDevMgr();
  return dev_mgr_.get();
}

bool JanusDevice::checkDevMgr() {
  if (dev_mgr_)
    return true;
  dev_mgr_.reset(cricket::DeviceManagerFactory::Create());
  // A manager that fails to initialise is dropped again, so dev_mgr() never hands out a half-made
  // one and a later call starts afresh.
  if (!dev_mgr_ || !dev_mgr_->Init()) {
    LOG_F(LS_ERROR) << "Can't create device manager";
    dev_mgr_.reset();
    return false;
  }
  return true;
}

// The choice is held by the factory alone, so it has to be made again once Init() has released
// that factory and a new one exists. Calling this creates the factory when there is none.
void JanusDevice::set_encryption(bool on) {
  LOG_F(LS_INFO) << (on ? 1 : 0);
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory = pc_factory();
  if (!factory)
    return;
  // The other options keep their defaults: SCTP data channels and the network monitor on,
  // loopback adapters ignored, DTLS up to 1.2.
  webrtc::PeerConnectionFactoryInterface::Options options;
  options.disable_encryption = !on;
  factory->SetOptions(options);
}

// The factory goes before the audio module and before the work thread stops, because it was made
// with both.
void JanusDevice::Clear() {
  clearRecords();
  pc_factory_ = nullptr;
  voice_engine_ = nullptr;
  audio_module_ = nullptr;
  adm_checked_ = false;
  rtc::CritScope lock(&thread_lock_);
  // A thread the engine made stays alive, unowned: objects of the kit may still post to it.
  signal_thread_ = nullptr;
  // The stopped thread stays in work_thread_, so work_thread() would return it instead of starting
  // another. That is why no engine call may follow.
  if (work_thread_)
    work_thread_->Stop();
}

// Devices.

bool JanusDevice::SetDefaultVideoDevice(const char* name) {
  LOG(LS_INFO) << "SetDefaultVideoDevice " << name;
  if (name) {
    default_video_device_ = name;
    SetCfgStr("Device", "Camera", name);
  }
  return true;
}

bool JanusDevice::SetAudioDevice(const char* microphone, const char* speaker) {
  JanusAudioDeviceModule* module = checkAudioModule();
  if (!module)
    return false;
  // Names are turned into indexes before the switch; -1 tells SetAdmDevice() to keep the present
  // device.
  const int play_index = PlayDeviceIndex(module, speaker);
  const int record_index = RecordDeviceIndex(module, microphone);
  LOG(LS_INFO) << "SetAudioDevice record:" << record_index << "," << microphone
               << " play:" << play_index << "," << speaker;
  rtc::Thread* worker = work_thread();
  // On the work thread itself the switch is called directly; from any other thread the caller
  // waits for the result.
  bool switched = worker->IsCurrent()
                      ? SetAdmDevice(module, record_index, play_index)
                      : worker->Invoke<bool>(
                            [=] { return SetAdmDevice(module, record_index, play_index); });
  if (!switched)
    return false;
  // The name is saved only after the switch, and an index of -1 leaves both the saved name and
  // mic_device_ as they were. The speaker below follows the same rule.
  if (microphone && record_index != -1) {
    SetCfgStr("Device", "MicDev", microphone);
    mic_device_ = microphone;
  }
  if (speaker && play_index != -1) {
    SetCfgStr("Device", "SpeakDev", speaker);
    speaker_device_ = speaker;
  }
  return true;
}

// Reports the names last accepted by SetAudioDevice() without asking the module. Either buffer may
// be null when only the other name is wanted.
bool JanusDevice::GetAudioDevice(char* microphone, char* speaker) {
  if (microphone)
    CopyDeviceText(microphone, mic_device_);
  if (speaker)
    CopyDeviceText(speaker, speaker_device_);
  return true;
}

int JanusDevice::GetAudioInputDevices(IdName* devices, int count) {
  return AudioDevices(false, devices, count);
}

int JanusDevice::GetAudioOutputDevices(IdName* devices, int count) {
  return AudioDevices(true, devices, count);
}

int JanusDevice::AudioDevices(bool playout, IdName* devices, int count) {
  JanusAudioDeviceModule* module = checkAudioModule();
  if (!module) {
    LOG(LS_ERROR) << "Can't create audio module";
    return 0;
  }
  // The module is initialised before its devices are counted and named.
  if (!module->Initialized())
    module->Init();
  const int n = playout ? module->PlayoutDevices() : module->RecordingDevices();
  // A null array asks for the number of devices alone, so a caller can size its array first. A
  // negative count from the module is passed on as it is.
  if (!devices || n < 0)
    return n;
  // Never past the caller's count: a count of 0 or less has room for none.
  const int written = count > 0 ? (count < n ? count : n) : 0;
  for (int i = 0; i < written; ++i) {
    char name[webrtc::kAdmMaxDeviceNameSize] = {0};
    char id[webrtc::kAdmMaxGuidSize] = {0};
    const uint16_t index = static_cast<uint16_t>(i);
    if (playout)
      module->PlayoutDeviceName(index, name, id);
    else
      module->RecordingDeviceName(index, name, id);
    // Ends both texts whatever the module wrote, since they are read as C strings next.
    name[sizeof(name) - 1] = id[sizeof(id) - 1] = '\0';
    // A device without an id is identified by its name.
    devices[i].set_id(id[0] ? id : name);
    devices[i].set_name(name);
  }
  return written;
}

// With a null array the result is the number of cameras; otherwise it is the number of entries
// written, which may be smaller.
int JanusDevice::GetVideoCaptureDevices(IdName* devices, int count) {
  std::vector<cricket::Device> cameras;
  const int n = JanusVideoCapturer::GetVideoDevices(cameras);
  if (!devices)
    return n;
  return Device2IdNames(cameras, devices, count);
}

bool JanusDevice::SetSpeakerVolume(int percent) {
  JanusAudioDeviceModule* module = checkAudioModule();
  // Equal starting values mean that a module which reports no range is refused instead of being
  // set to a made-up volume.
  uint32_t min = 0, max = 0;
  if (!module || !ReadVolumeRange(module, true, "SetSpeakerVolume", &min, &max, nullptr))
    return false;
  LOG_F(LS_INFO) << percent;
  const uint32_t value = VolumeOfPercent(min, max, percent);
  module->SetSpeakerVolume(value);
  // VolOut is stored in the device's own units, unlike VolIn, which is a percentage.
  SetCfgInt("Audio", "VolOut", static_cast<int>(value));
  return true;
}

int JanusDevice::GetSpeakerVolume() {
  JanusAudioDeviceModule* module = checkAudioModule();
  uint32_t min = 0, max = 0, current = 0;
  // A result of 0 can mean a silent speaker, a missing module or a range of no width.
  if (!module || !ReadVolumeRange(module, true, "GetSpeakerVolume", &min, &max, &current))
    return 0;
  const int percent = PercentOfVolume(min, max, current);
  LOG_F(LS_INFO) << " return " << percent;
  return percent;
}

bool JanusDevice::SetMicrophoneVolume(int percent) {
  JanusAudioDeviceModule* module = checkAudioModule();
  uint32_t min = 0, max = 0;
  if (!module || !ReadVolumeRange(module, false, "SetMicrophoneVolume", &min, &max, nullptr))
    return false;
  LOG_F(LS_INFO) << percent;
  // The clamped percentage is saved, so 150 is kept as 100, and load() can pass it back to this
  // method at the next start.
  SetCfgInt("Audio", "VolIn", ClampPercent(percent));
  module->SetMicrophoneVolume(VolumeOfPercent(min, max, percent));
  return true;
}

int JanusDevice::GetMicrophoneVolume() {
  JanusAudioDeviceModule* module = checkAudioModule();
  // A module that reports no range reads as 0 to 100.
  uint32_t min = 0, max = 100, current = 100;
  if (!module || !ReadVolumeRange(module, false, "GetMicrophoneVolume", &min, &max, &current))
    return 0;
  const int percent = PercentOfVolume(min, max, current);
  LOG_F(LS_INFO) << " return " << percent;
  return percent;
}

// The module answers 0 for success, which becomes true here; a missing module gives false.
bool JanusDevice::SetMicrophoneBoost(int on) {
  JanusAudioDeviceModule* module = checkAudioModule();
  const bool ok = module && module->SetMicrophoneBoost(on != 0) == 0;
  LOG_F(LS_INFO) << on << " return " << (ok ? 1 : 0);
  return ok;
}

bool JanusDevice::GetMicrophoneBoost() {
  JanusAudioDeviceModule* module = checkAudioModule();
  bool enabled = false;
  // A failed query counts as boost off.
  if (!module || module->MicrophoneBoost(&enabled) != 0)
    return false;
  return enabled;
}

bool JanusDevice::set_mute_output(bool mute) {
  JanusAudioDeviceModule* module = checkAudioModule();
  return module ? module->set_mute_output(mute) : false;
}

bool JanusDevice::mute_output() {
  JanusAudioDeviceModule* module = checkAudioModule();
  return module ? module->mute_output() : false;
}

bool JanusDevice::set_microphone_scale(float scale) {
  JanusAudioDeviceModule* module = checkAudioModule();
  if (!module)
    return false;
  module->set_microphone_scale(scale);
  return true;
}

float JanusDevice::get_microphone_scale() {
  JanusAudioDeviceModule* module = checkAudioModule();
  // Without a module the neutral factor 1.0 is reported.
  return module ? module->get_microphone_scale() : 1.0f;
}

// For five devices, a count of 2 writes two entries, a count of 8 writes five and a count of 0
// writes none.
int Device2IdNames(const std::vector<cricket::Device>& devices, IdName* names, int count) {
  if (!names)
    return 0;
  int total = static_cast<int>(devices.size());
  // Never past the caller's count: a count of 0 or less has room for none.
  int n = count > 0 ? (count <= total ? count : total) : 0;
  for (int i = 0; i < n; ++i) {
    names[i].set_id(devices[i].id);
    names[i].set_name(devices[i].name);
  }
  return n;
}

// Handles playout first and recording second, independently of each other: a speaker that cannot
// be named does not keep the microphone from being switched. The result is false only for a null
// module.
bool SetAdmDevice(JanusAudioDeviceModule* module, int record_index, int play_index) {
  if (!module) {
    LOG(LS_INFO) << "SetAudioDevice without adm";
    return false;
  }
  LOG(LS_INFO) << static_cast<void*>(module) << " SetAudioDevice " << record_index << ","
               << play_index;
  if (play_index != -1) {
    char name[webrtc::kAdmMaxDeviceNameSize] = {0};
    char id[webrtc::kAdmMaxGuidSize] = {0};
    const uint16_t index = static_cast<uint16_t>(play_index);
    if (module->PlayoutDeviceName(index, name, id) == 0) {
      id[sizeof(id) - 1] = '\0';
      LOG(LS_INFO) << "use play device " << id;
      // A running stream is stopped before the change, then initialised again for the new device
      // and restarted, so sound goes on after the switch. An idle module only notes the device and
      // is not started.
      if (module->Playing()) {
        module->StopPlayout();
        module->SetPlayoutDevice(index);
        module->InitPlayout();
        module->StartPlayout();
      } else {
        module->SetPlayoutDevice(index);
      }
    }
  }
  if (record_index == -1)
    return true;
  char name[webrtc::kAdmMaxDeviceNameSize] = {0};
  char id[webrtc::kAdmMaxGuidSize] = {0};
  const uint16_t index = static_cast<uint16_t>(record_index);
  // An index the module cannot name leaves the recording device as it is and still counts as
  // success.
  if (module->RecordingDeviceName(index, name, id) != 0)
    return true;
  id[sizeof(id) - 1] = '\0';
  LOG(LS_INFO) << "use record device " << id;
  // The same order as for playout: stop, select, initialise, start, and only when recording was
  // already running.
  if (module->Recording()) {
    module->StopRecording();
    module->SetRecordingDevice(index);
    module->InitRecording();
    module->StartRecording();
  } else {
    module->SetRecordingDevice(index);
  }
  return true;
}

}  // namespace zelvo_rtc
