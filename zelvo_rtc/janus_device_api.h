#ifndef ZELVO_RTC_JANUS_DEVICE_API_H_
#define ZELVO_RTC_JANUS_DEVICE_API_H_

#include <memory>
#include <string>
#include <vector>

#include "webrtc/api/peerconnectioninterface.h"
#include "webrtc/base/criticalsection.h"
#include "webrtc/base/scoped_ref_ptr.h"
#include "webrtc/base/sigslot.h"
#include "webrtc/media/base/device.h"
#include "webrtc/media/base/videosinkinterface.h"
#include "zelvo_rtc/janus_audio_device_module.h"
#include "zelvo_rtc/janus_room_types.h"
#include "zelvo_rtc/screen_capture.h"

namespace rtc {
class AsyncInvoker;
class Thread;
}  // namespace rtc

namespace cricket {
class DeviceManagerInterface;
class VideoCapturer;
class VideoFrame;
struct VideoFormat;
}  // namespace cricket

namespace webrtc {
class VoiceEngine;
}  // namespace webrtc

namespace zelvo_rtc {

class JanusDeviceTestPeer;

// The process-wide media engine: the signalling thread "ZVSignal", the worker thread "ZVWork",
// the audio device module, the camera device manager and the peer-connection factory, each made
// on first need and kept until Clear(); the saved device choices and volumes; and the recording
// API with the camera preview.
//
// Threading: called from the host's threads, "ZVSignal" and "ZVWork". The engine's objects are
// expected to come into being during the host's start-up; the lazy creation of the two threads
// is serialised by thread_lock_ all the same. The audio module is made on "ZVWork" and every
// audio device switch runs there. Preview frames arrive on "ZVSignal".
class JanusDevice : public rtc::VideoSinkInterface<cricket::VideoFrame>,
                    public sigslot::has_slots<sigslot::single_threaded> {
 public:
  static JanusDevice* Instance();

  // Preview frames of the camera capturer.
  void OnFrame(const cricket::VideoFrame& frame) override;
  ~JanusDevice() override;
  virtual void OnGotFrame(cricket::VideoCapturer* capturer, const cricket::VideoFrame* frame);

  // Creation and threads.

  // Mode 1 or 2 adopts the calling thread as the signalling thread; any other mode makes and
  // owns "ZVSignal". Must not be called once the factory exists. Always true.
  bool Init(int mode);
  rtc::Thread* signal_thread();
  // The signalling thread when there is one; unlike signal_thread() it never makes one.
  rtc::Thread* existing_signal_thread();
  rtc::Thread* work_thread();
  JanusAudioDeviceModule* checkAudioModule();
  JanusAudioDeviceModule* audio_module();
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> pc_factory();
  bool checkPcFactory();
  webrtc::VoiceEngine* getVoiceEngine();
  cricket::DeviceManagerInterface* dev_mgr();
  bool checkDevMgr();
  void set_encryption(bool on);
  // Final teardown: no engine call may follow it.
  void Clear();

  // Devices.

  bool SetDefaultVideoDevice(const char* name);
  bool SetAudioDevice(const char* microphone, const char* speaker);
  // Both buffers hold 64 bytes.
  bool GetAudioDevice(char* microphone, char* speaker);
  int GetAudioInputDevices(IdName* devices, int count);
  int GetAudioOutputDevices(IdName* devices, int count);
  int GetVideoCaptureDevices(IdName* devices, int count);

  // Volumes and switches.

  bool SetSpeakerVolume(int percent);
  int GetSpeakerVolume();
  bool SetMicrophoneVolume(int percent);
  int GetMicrophoneVolume();
  bool SetMicrophoneBoost(int on);
  bool GetMicrophoneBoost();
  bool set_mute_output(bool mute);
  bool mute_output();
  bool set_microphone_scale(float scale);
  float get_microphone_scale();

  // Recording half.

  int Wav2Mp3(const char* wav_path, const char* mp3_path, int quality, int bitrate);
  void clearRecords();
  void SetFrameCallback(void (*callback)(const cricket::VideoFrame*));
  rtc::Thread* preview_thread();
  bool StartPreview(const cricket::VideoFormat& format, const char* camera,
                    rtc::VideoSinkInterface<cricket::VideoFrame>* sink);
  // The part that runs on "ZVSignal".
  bool StartPreview(const cricket::VideoFormat& format,
                    rtc::VideoSinkInterface<cricket::VideoFrame>* sink);
  bool StopPreview();
  int StartMicRecord(const char* path, int sample_rate, int channels, int max_bytes);
  bool StopMicRecord(int id);
  bool StartMicRecord2(const char* path, int sample_rate, int channels, int max_bytes);
  bool StopMicRecord2(int id);
  int StartScreen(const char* path, AudioCaptureMode mode, int fps, int width, int height,
                  int video_bitrate, int audio_bitrate, long screen, bool append);
  int StartWindow(const char* path, AudioCaptureMode mode, int fps, int width, int height,
                  int video_bitrate, int audio_bitrate, long window, bool crop, bool append);
  int StartCapture(const char* path, AudioCaptureMode mode, int fps, int width, int height,
                   int video_bitrate, int audio_bitrate, bool append);
  bool NewSegment(int id, const char* path);
  bool StopCapture(int id);

  // Default camera name, read directly by new plugin handlers and the host facade.
  std::string default_video_device_;

 private:
  friend class JanusDeviceTestPeer;

  JanusDevice();
  JanusDevice(const JanusDevice&) = delete;
  JanusDevice& operator=(const JanusDevice&) = delete;

  // Reads the saved devices and microphone volume and applies them.
  void load();
  // The microphone (playout false) or speaker list of GetAudio*Devices.
  int AudioDevices(bool playout, IdName* devices, int count);

  std::unique_ptr<cricket::VideoCapturer> preview_capturer_;
  std::string preview_name_;
  std::string mic_device_;
  std::string speaker_device_;
  bool adm_checked_ = false;
  void (*frame_callback_)(const cricket::VideoFrame*) = nullptr;
  std::unique_ptr<rtc::AsyncInvoker> invoker_;
  rtc::scoped_refptr<JanusAudioDeviceModule> audio_module_;
  std::unique_ptr<cricket::DeviceManagerInterface> dev_mgr_;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> pc_factory_;
  webrtc::VoiceEngine* voice_engine_ = nullptr;  // owned by the factory
  std::unique_ptr<rtc::Thread> work_thread_;
  rtc::Thread* signal_thread_ = nullptr;  // deleted only by a later Init, and only when owned
  bool own_signal_thread_ = false;
  rtc::CriticalSection thread_lock_;  // lazy creation of the two threads
};

// Copies a device list into a caller array: count entries when 0 < count <= devices, all of
// them otherwise. Returns the number written; 0 for a null array.
int Device2IdNames(const std::vector<cricket::Device>& devices, IdName* names, int count);

// Switches the module's recording and playout devices (index -1 = keep); runs on "ZVWork".
bool SetAdmDevice(JanusAudioDeviceModule* module, int record_index, int play_index);

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_JANUS_DEVICE_API_H_
