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

// Operations whose subsystem is not part of this build yet report failure through here.
void LogUnavailable(const char* operation, const char* what) {
  LOG(LS_WARNING) << operation << ": " << what << " not available";
}

const size_t kDeviceTextSize = 64;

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

void JanusDevice::load() {
  default_video_device_ = GetCfgStr("Device", "Camera", "");
  std::string microphone = GetCfgStr("Device", "MicDev", "");
  std::string speaker = GetCfgStr("Device", "SpeakDev", "");
  if (!microphone.empty() || !speaker.empty())
    SetAudioDevice(microphone.c_str(), speaker.c_str());
  int volume = GetCfgInt("Audio", "VolIn", 0);
  if (volume != 0)
    SetMicrophoneVolume(volume);
}

// Creation and threads.

bool JanusDevice::Init(int mode) {
  rtc::CritScope lock(&thread_lock_);
  if (signal_thread_ && own_signal_thread_) {
    LOG(LS_INFO) << "delete owner thread " << static_cast<void*>(signal_thread_);
    delete signal_thread_;
    signal_thread_ = nullptr;
    own_signal_thread_ = false;
  }
  if (mode == 1 || mode == 2) {
    own_signal_thread_ = false;
    signal_thread_ = rtc::Thread::Current();
  } else {
    own_signal_thread_ = true;
    signal_thread_ = new rtc::Thread();
    signal_thread_->SetName("ZVSignal", signal_thread_);
    signal_thread_->Start();
  }
  LOG_F(LS_INFO) << mode << " got thread " << static_cast<void*>(signal_thread_)
                 << ",owner=" << (own_signal_thread_ ? 1 : 0);
  return true;
}

rtc::Thread* JanusDevice::signal_thread() {
  rtc::CritScope lock(&thread_lock_);
  if (!signal_thread_)
    Init(0);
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

JanusAudioDeviceModule* JanusDevice::checkAudioModule() {
  if (audio_module_)
    return audio_module_.get();
  // The module is made on "ZVWork"; the thread comes first even while no module can be made.
  work_thread();
  LogUnavailable("checkAudioModule", "audio device module");
  return nullptr;
}

JanusAudioDeviceModule* JanusDevice::audio_module() {
  if (checkAudioModule())
    adm_checked_ = true;
  return audio_module_.get();
}

rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> JanusDevice::pc_factory() {
  if (!signal_thread())
    return nullptr;
  if (pc_factory_)
    return pc_factory_;
  work_thread();
  signal_thread();
  checkAudioModule();
  LogUnavailable("pc_factory", "peer-connection factory");
  return nullptr;
}

bool JanusDevice::checkPcFactory() { return pc_factory() != nullptr; }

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
  if (!dev_mgr_ || !dev_mgr_->Init()) {
    LOG_F(LS_ERROR) << "Can't create device manager";
    dev_mgr_.reset();
    return false;
  }
  return true;
}

void JanusDevice::set_encryption(bool on) {
  LOG_F(LS_INFO) << (on ? 1 : 0);
  // Without a factory there are no options to set.
  pc_factory();
}

void JanusDevice::Clear() {
  clearRecords();
  pc_factory_ = nullptr;
  voice_engine_ = nullptr;
  audio_module_ = nullptr;
  adm_checked_ = false;
  rtc::CritScope lock(&thread_lock_);
  // A thread the engine made stays alive, unowned: objects of the kit may still post to it.
  signal_thread_ = nullptr;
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

bool JanusDevice::SetAudioDevice(const char*, const char*) {
  // No switch is possible without a module; the switch itself comes with the module.
  return checkAudioModule() != nullptr;
}

bool JanusDevice::GetAudioDevice(char* microphone, char* speaker) {
  if (microphone)
    CopyDeviceText(microphone, mic_device_);
  if (speaker)
    CopyDeviceText(speaker, speaker_device_);
  return true;
}

// Until the audio device module exists, every operation below finds none and gives its value
// for "no module".

int JanusDevice::GetAudioInputDevices(IdName*, int) {
  if (!checkAudioModule())
    LOG(LS_ERROR) << "Can't create audio module";
  return 0;
}

int JanusDevice::GetAudioOutputDevices(IdName*, int) {
  if (!checkAudioModule())
    LOG(LS_ERROR) << "Can't create audio module";
  return 0;
}

int JanusDevice::GetVideoCaptureDevices(IdName* devices, int count) {
  std::vector<cricket::Device> cameras;
  const int n = JanusVideoCapturer::GetVideoDevices(cameras);
  if (!devices)
    return n;
  return Device2IdNames(cameras, devices, count);
}

bool JanusDevice::SetSpeakerVolume(int) {
  checkAudioModule();
  return false;
}

int JanusDevice::GetSpeakerVolume() {
  checkAudioModule();
  return 0;
}

bool JanusDevice::SetMicrophoneVolume(int) {
  checkAudioModule();
  return false;
}

int JanusDevice::GetMicrophoneVolume() {
  checkAudioModule();
  return 0;
}

bool JanusDevice::SetMicrophoneBoost(int on) {
  checkAudioModule();
  LOG_F(LS_INFO) << on << " return 0";
  return false;
}

bool JanusDevice::GetMicrophoneBoost() {
  checkAudioModule();
  return false;
}

bool JanusDevice::set_mute_output(bool) {
  checkAudioModule();
  return false;
}

bool JanusDevice::mute_output() {
  checkAudioModule();
  return false;
}

bool JanusDevice::set_microphone_scale(float) { return checkAudioModule() != nullptr; }

float JanusDevice::get_microphone_scale() {
  checkAudioModule();
  return 1.0f;
}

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

bool SetAdmDevice(JanusAudioDeviceModule* module, int record_index, int play_index) {
  if (!module) {
    LOG(LS_INFO) << "SetAudioDevice without adm";
    return false;
  }
  LOG(LS_INFO) << static_cast<void*>(module) << " SetAudioDevice " << record_index << ","
               << play_index;
  LogUnavailable("SetAdmDevice", "audio device switch");
  return false;
}

// Recording half. Until the recorders exist every start fails and there is nothing to stop.

void JanusDevice::OnFrame(const cricket::VideoFrame& frame) { OnGotFrame(nullptr, &frame); }

void JanusDevice::OnGotFrame(cricket::VideoCapturer*, const cricket::VideoFrame* frame) {
  if (frame_callback_)
    frame_callback_(frame);
}

int JanusDevice::Wav2Mp3(const char*, const char*, int, int) {
  LogUnavailable("Wav2Mp3", "WAV to MP3 conversion");
  return 0;
}

void JanusDevice::clearRecords() {}

void JanusDevice::SetFrameCallback(void (*callback)(const cricket::VideoFrame*)) {
  frame_callback_ = callback;
}

rtc::Thread* JanusDevice::preview_thread() { return signal_thread(); }

bool JanusDevice::StartPreview(const cricket::VideoFormat&, const char* camera,
                               rtc::VideoSinkInterface<cricket::VideoFrame>*) {
  LOG_F(LS_INFO) << "with " << camera;
  LogUnavailable("StartPreview", "camera preview");
  return false;
}

bool JanusDevice::StartPreview(const cricket::VideoFormat&,
                               rtc::VideoSinkInterface<cricket::VideoFrame>*) {
  LogUnavailable("StartPreview", "camera preview");
  return false;
}

bool JanusDevice::StopPreview() { return false; }

int JanusDevice::StartMicRecord(const char* path, int sample_rate, int channels, int) {
  LogUnavailable("StartMicRecord", "microphone recording");
  LOG_F(LS_INFO) << path << ", " << sample_rate << "@" << channels << " return 0";
  return 0;
}

bool JanusDevice::StopMicRecord(int id) {
  LOG_F(LS_INFO) << id << " return 0";
  return false;
}

bool JanusDevice::StartMicRecord2(const char* path, int sample_rate, int channels,
                                  int max_bytes) {
  LogUnavailable("StartMicRecord2", "voice engine");
  LOG_F(LS_INFO) << path << ", " << sample_rate << "@" << channels << " maxBytes:" << max_bytes
                 << " return 0";
  return false;
}

bool JanusDevice::StopMicRecord2(int id) {
  LOG_F(LS_INFO) << id << ", return 0";
  return false;
}

int JanusDevice::StartScreen(const char* path, AudioCaptureMode mode, int fps, int, int,
                             int video_bitrate, int audio_bitrate, long screen, bool) {
  LogUnavailable("StartScreen", "screen recording");
  LOG_F(LS_INFO) << path << ", " << mode << ",nFps " << fps << ", " << video_bitrate << ","
                 << audio_bitrate << ", screen:" << screen << " return -1";
  return -1;
}

int JanusDevice::StartWindow(const char* path, AudioCaptureMode mode, int fps, int, int,
                             int video_bitrate, int audio_bitrate, long window, bool crop,
                             bool) {
  LogUnavailable("StartWindow", "window recording");
  LOG_F(LS_INFO) << path << ", " << mode << ",nFps " << fps << ", " << video_bitrate << ","
                 << audio_bitrate << ", wnd:" << window << ", crop:" << crop << " return -1";
  return -1;
}

int JanusDevice::StartCapture(const char* path, AudioCaptureMode mode, int fps, int, int,
                              int video_bitrate, int audio_bitrate, bool append) {
  LogUnavailable("StartCapture", "camera recording");
  LOG_F(LS_INFO) << path << ", " << mode << ",nFps " << fps << ", " << video_bitrate << ","
                 << audio_bitrate << ", " << append << " return -1";
  return -1;
}

bool JanusDevice::NewSegment(int id, const char* path) {
  LOG_F(LS_INFO) << id << "," << path << " return 0";
  return false;
}

bool JanusDevice::StopCapture(int id) {
  LOG_F(LS_INFO) << id << " return 0";
  return false;
}

}  // namespace zelvo_rtc
