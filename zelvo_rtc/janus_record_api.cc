// The recording half of JanusDevice: screen, window and camera recordings (ScreenCaptureFlv),
// microphone recordings through the audio taps (JanusWavRecord) or the voice engine, the WAV to
// MP3 conversion, and the camera preview that camera recordings share with the host.
//
// Threading: one recursive recording lock guards both maps, the id counter and the preview's
// users for the whole of each start, stop, NewSegment, StartPreview, StopPreview and
// clearRecords call. Inside it the calls wait only for "ZVSignal" (preview work, sink changes)
// and "ZVWork" (voice-engine recording), neither of which takes the lock, so it cannot
// deadlock. preview_capturer_ lives on "ZVSignal"; every check of it runs there, after the
// starts the host posted and that have not run yet.

#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "webrtc/base/asyncinvoker.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/media/base/videocapturer.h"
#include "webrtc/voice_engine/include/voe_file.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/janus_room_api.h"
#include "zelvo_rtc/janus_video_capturer.h"
#include "zelvo_rtc/janus_video_manager.h"
#include "zelvo_rtc/janus_wav_record.h"
#include "zelvo_rtc/log_trace.h"
#include "zelvo_rtc/screen_capture_flv.h"

namespace zelvo_rtc {

namespace {

const unsigned long kTraceThresholdMs = 5000;

// The process's recordings. Ids come from one counter shared by both maps and are never reused.
struct Recordings {
  rtc::CriticalSection lock;
  std::map<uint64_t, std::unique_ptr<ScreenCaptureFlv>> global_capture_map;
  std::map<int, JanusWavRecord*> gMicRecordMap;  // owned here: deleted when removed
  uint64_t cur_caputre_id = 0;
  // This API started the device's recording for its taps, so it may stop it again.
  bool started_device_recording = false;
  // A voice-engine microphone recording of StartMicRecord2 runs.
  bool voice_engine_recording = false;
  // Who uses the running preview: the host (it called StartPreview) and the camera recordings
  // whose sinks are on it. It stops when the last of them lets go.
  bool preview_host = false;
  std::set<ScreenCaptureFlv*> preview_recorders;
  // Set while StartCapture starts a preview for its recording.
  bool starting_for_recording = false;
};

// Made when the library loads and never destroyed, so the engine's own destruction at exit
// (which empties the maps) always finds them.
Recordings& Records() {
  static Recordings* records = new Recordings();
  return *records;
}
const bool kRecordsMadeAtLoad = (Records(), true);

rtc::VideoSinkWants RotationApplied() {
  rtc::VideoSinkWants wants;
  wants.rotation_applied = true;
  return wants;
}

bool IsMp3Path(const char* path) {
  const size_t n = strlen(path);
  return n >= 5 && strcasecmp(path + n - 3, "mp3") == 0;
}

// The id a successful start takes; an entry already under it would be replaced.
int NextId(Recordings& r) { return static_cast<int>(++r.cur_caputre_id); }

// Whether anything but the taps records the microphone: a room, or a voice-engine recording
// (a capture recording that takes the microphone, or StartMicRecord2). The voice engine stops
// the device itself once its own users are gone.
bool OthersRecordMicrophone(const Recordings& r) {
  if (RoomService::Instance() || r.voice_engine_recording)
    return true;
  for (const auto& entry : r.global_capture_map)
    if (entry.second && (entry.second->audio_mode() & ACM_MIC))
      return true;
  return false;
}

// Stops the device's recording when the taps were its only user: this API started it and
// nothing else records the microphone.
void ReleaseDeviceRecording(Recordings& r, JanusAudioDeviceModule* module) {
  if (module && r.started_device_recording && !OthersRecordMicrophone(r)) {
    LOG(LS_INFO) << "stop device recording of the microphone recordings";
    module->StopRecording();
  }
  r.started_device_recording = false;
}

// The voice engine stops the device's recording when its last recording ends, also while taps
// still record: they get it back.
void KeepDeviceRecording(Recordings& r, JanusAudioDeviceModule* module) {
  if (!module || r.gMicRecordMap.empty() || module->Recording())
    return;
  LOG(LS_INFO) << "restart device recording for the microphone recordings";
  if (module->InitRecording() == 0 && module->StartRecording() == 0)
    r.started_device_recording = true;
}

std::unique_ptr<ScreenCaptureFlv> NewRecorder(int fps, int width, int height, int video_bitrate,
                                              int audio_bitrate, bool append) {
  std::unique_ptr<ScreenCaptureFlv> rec(new ScreenCaptureFlv(fps, video_bitrate, audio_bitrate));
  rec->append_ = append;
  rec->SetupVideo(fps, width, height);
  return rec;
}

// Starts a recorder whose video source is set and keeps it under the next id; otherwise returns
// the start's result and leaves the recorder with the caller.
int StartAndKeep(Recordings& r, std::unique_ptr<ScreenCaptureFlv>& rec, const char* path,
                 AudioCaptureMode mode, JanusAudioDeviceModule* module) {
  rec->SetAudio(mode, module);
  const int result = rec->Start(path ? path : "");
  if (result != 0)
    return result;
  const int id = NextId(r);
  r.global_capture_map[static_cast<uint64_t>(id)] = std::move(rec);
  return id;
}

}  // namespace

// Capture recordings.

int JanusDevice::StartScreen(const char* path, AudioCaptureMode mode, int fps, int width,
                             int height, int video_bitrate, int audio_bitrate, long screen,
                             bool append) {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "StartScreen", kTraceThresholdMs);
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  std::unique_ptr<ScreenCaptureFlv> rec =
      NewRecorder(fps, width, height, video_bitrate, audio_bitrate, append);
  int result = -2;
  if (!rec->SelectScreen(screen)) {
    LOG(LS_INFO) << "unable to SelectScreen " << screen << " " << width << "x" << height << "@"
                 << fps;
  } else {
    result = StartAndKeep(r, rec, path, mode, audio_module());
  }
  LOG_F(LS_INFO) << RecordingLogPath(path) << ", " << mode << ",nFps " << fps << ", "
                 << video_bitrate << "," << audio_bitrate << ", screen:" << screen << " return "
                 << result;
  return result;
}

int JanusDevice::StartWindow(const char* path, AudioCaptureMode mode, int fps, int width,
                             int height, int video_bitrate, int audio_bitrate, long window,
                             bool crop, bool append) {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "StartWindow", kTraceThresholdMs);
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  std::unique_ptr<ScreenCaptureFlv> rec =
      NewRecorder(fps, width, height, video_bitrate, audio_bitrate, append);
  int result = -2;
  if (!rec->SelectWindow(window, crop)) {
    LOG(LS_INFO) << "unable to StartWindow " << window << " " << width << "x" << height << "@"
                 << fps;
  } else {
    result = StartAndKeep(r, rec, path, mode, audio_module());
  }
  LOG_F(LS_INFO) << RecordingLogPath(path) << ", " << mode << ",nFps " << fps << ", "
                 << video_bitrate << "," << audio_bitrate << ", wnd:" << window
                 << ", crop:" << crop << " return " << result;
  return result;
}

int JanusDevice::StartCapture(const char* path, AudioCaptureMode mode, int fps, int width,
                              int height, int video_bitrate, int audio_bitrate, bool append) {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "StartCapture", kTraceThresholdMs);
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  std::unique_ptr<ScreenCaptureFlv> rec =
      NewRecorder(fps, width, height, video_bitrate, audio_bitrate, append);
  ScreenCaptureFlv* sink = rec.get();
  rtc::Thread* thread = preview_thread();
  const bool joined = thread->Invoke<bool>([this, thread, sink] {
    if (invoker_)
      invoker_->Flush(thread);
    if (!preview_capturer_)
      return false;
    preview_capturer_->AddOrUpdateSink(sink, RotationApplied());
    return true;
  });
  if (!joined) {
    const cricket::VideoFormat format(width, height, cricket::VideoFormat::FpsToInterval(fps),
                                      cricket::FOURCC_I420);
    // Started here and waited for, so that the recording's sink is on the preview before the
    // next recording call looks at it.
    r.starting_for_recording = true;
    StartPreview(format, default_video_device_.c_str(), sink);
    r.starting_for_recording = false;
  }
  r.preview_recorders.insert(sink);
  const int result = StartAndKeep(r, rec, path, mode, audio_module());
  if (result < 0) {
    r.preview_recorders.erase(sink);
    if (joined || r.preview_host || !r.preview_recorders.empty()) {
      thread->Invoke<void>([this, sink] {
        if (preview_capturer_)
          preview_capturer_->RemoveSink(sink);
      });
    } else {
      StopPreview();
    }
    rec.reset();
  }
  LOG_F(LS_INFO) << RecordingLogPath(path) << ", " << mode << ",nFps " << fps << ", "
                 << video_bitrate << "," << audio_bitrate << ", " << append << " return "
                 << result;
  return result;
}

bool JanusDevice::StopCapture(int id) {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "StopCapture", kTraceThresholdMs);
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  auto it = r.global_capture_map.find(static_cast<uint64_t>(id));
  bool result = false;
  if (it != r.global_capture_map.end() && it->second) {
    ScreenCaptureFlv* rec = it->second.get();
    // A camera recording lets go of the preview; the preview ends only with its last user.
    if (!rec->capturer() && r.preview_recorders.erase(rec)) {
      if (r.preview_host || !r.preview_recorders.empty()) {
        preview_thread()->Invoke<void>([this, rec] {
          if (preview_capturer_)
            preview_capturer_->RemoveSink(rec);
        });
      } else {
        StopPreview();
      }
    }
    result = rec->Stop();
    r.global_capture_map.erase(it);
    KeepDeviceRecording(r, audio_module_.get());
  }
  LOG_F(LS_INFO) << id << " return " << result;
  return result;
}

bool JanusDevice::NewSegment(int id, const char* path) {
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  auto it = r.global_capture_map.find(static_cast<uint64_t>(id));
  const bool result =
      it != r.global_capture_map.end() && it->second && it->second->NewSegment(path);
  LOG_F(LS_INFO) << id << "," << RecordingLogPath(path) << " return " << result;
  return result;
}

// Microphone recordings.

int JanusDevice::StartMicRecord(const char* path, int sample_rate, int channels,
                                int max_bytes) {
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  int result = 0;
  if (path && *path) {
    std::unique_ptr<JanusWavRecord> rec(new JanusWavRecord(max_bytes));
    const bool ready = IsMp3Path(path) ? rec->InitMp3(path, sample_rate, channels)
                                       : rec->InitWav(path, sample_rate, channels);
    JanusAudioDeviceModule* module = ready ? audio_module() : nullptr;
    if (!ready) {
      LOG(LS_INFO) << "unable to open " << path;
    } else if (!module) {
      // The init made the file; a start that fails leaves nothing behind.
      rec.reset();
      unlink(path);
    } else {
      module->audio_transport_->AddAudioObserver(rec.get());
      if (!module->Recording()) {
        if (module->InitRecording() != 0 || module->StartRecording() != 0)
          LOG(LS_WARNING) << "unable to start recording on the audio device";
        else
          r.started_device_recording = true;
      }
      result = NextId(r);
      r.gMicRecordMap[result] = rec.release();
    }
  }
  LOG_F(LS_INFO) << path << ", " << sample_rate << "@" << channels << " return " << result;
  return result;
}

bool JanusDevice::StopMicRecord(int id) {
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  if (id == 0 && !r.gMicRecordMap.empty()) {
    id = r.gMicRecordMap.begin()->first;
    LOG(LS_INFO) << "reset to first cap_id " << id;
  }
  auto it = r.gMicRecordMap.find(id);
  bool result = false;
  if (it != r.gMicRecordMap.end()) {
    std::unique_ptr<JanusWavRecord> rec(it->second);
    r.gMicRecordMap.erase(it);
    JanusAudioDeviceModule* module = audio_module_.get();
    // Off the tap before it goes, so no block reaches a deleted recorder.
    if (rec && module)
      module->audio_transport_->DelAudioObserver(rec.get());
    if (r.gMicRecordMap.empty())
      ReleaseDeviceRecording(r, module);
    result = true;
  }
  LOG_F(LS_INFO) << id << " return " << result;
  return result;
}

bool JanusDevice::StartMicRecord2(const char* path, int sample_rate, int channels,
                                  int max_bytes) {
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  webrtc::VoiceEngine* engine = path && *path ? getVoiceEngine() : nullptr;
  bool result = false;
  if (engine) {
    const std::string file = path;
    result = work_thread()->Invoke<bool>([engine, file, sample_rate, channels, max_bytes] {
      webrtc::VoEFile* voe_file = webrtc::VoEFile::GetInterface(engine);
      if (!voe_file)
        return false;
      webrtc::CodecInst codec;
      codec.pltype = 100;
      strncpy(codec.plname, "L16", sizeof(codec.plname) - 1);
      codec.plfreq = sample_rate;
      codec.pacsize = sample_rate / 50;
      codec.channels = channels > 0 ? static_cast<size_t>(channels) : 0;
      codec.rate = 20 * sample_rate;
      const int rc = voe_file->StartRecordingMicrophone(file.c_str(), &codec, max_bytes);
      voe_file->Release();
      return rc == 0;
    });
    r.voice_engine_recording = r.voice_engine_recording || result;
  }
  LOG_F(LS_INFO) << path << ", " << sample_rate << "@" << channels << " maxBytes:" << max_bytes
                 << " return " << result;
  return result;
}

bool JanusDevice::StopMicRecord2(int id) {
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  webrtc::VoiceEngine* engine = voice_engine_;
  bool result = false;
  if (engine) {
    result = work_thread()->Invoke<bool>([engine] {
      webrtc::VoEFile* voe_file = webrtc::VoEFile::GetInterface(engine);
      if (!voe_file)
        return false;
      voe_file->StopRecordingMicrophone();
      voe_file->Release();
      return true;
    });
    r.voice_engine_recording = false;
    KeepDeviceRecording(r, audio_module_.get());
  }
  LOG_F(LS_INFO) << id << ", return " << result;
  return result;
}

int JanusDevice::Wav2Mp3(const char* wav_path, const char* mp3_path, int quality, int bitrate) {
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "Wav2Mp3", kTraceThresholdMs);
  return JanusWavRecord::Wav2Mp3(wav_path, mp3_path, quality, bitrate);
}

void JanusDevice::clearRecords() {
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  // The engine ends: the preview goes first, so no frame reaches a recorder being deleted.
  StopPreview();
  // Each recorder stops as it is deleted and completes its file.
  r.global_capture_map.clear();
  JanusAudioDeviceModule* module = audio_module_.get();
  for (auto& entry : r.gMicRecordMap) {
    if (module)
      module->audio_transport_->DelAudioObserver(entry.second);
    delete entry.second;
  }
  if (!r.gMicRecordMap.empty())
    ReleaseDeviceRecording(r, module);
  r.gMicRecordMap.clear();
}

// Camera preview.

void JanusDevice::OnFrame(const cricket::VideoFrame& frame) { OnGotFrame(nullptr, &frame); }

void JanusDevice::OnGotFrame(cricket::VideoCapturer*, const cricket::VideoFrame* frame) {
  IVideoMgr* windows = IVideoMgr::current();
  windows->RenderFrame(preview_name_.c_str(), frame);
  windows->RenderFrame("preview", frame);
  if (frame_callback_)
    frame_callback_(frame);
}

void JanusDevice::SetFrameCallback(void (*callback)(const cricket::VideoFrame*)) {
  frame_callback_ = callback;
}

rtc::Thread* JanusDevice::preview_thread() { return signal_thread(); }

bool JanusDevice::StartPreview(const cricket::VideoFormat& format, const char* camera,
                               rtc::VideoSinkInterface<cricket::VideoFrame>* sink) {
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  rtc::Thread* thread = preview_thread();
  const bool running = thread->Invoke<bool>([this, thread] {
    if (invoker_)
      invoker_->Flush(thread);
    return preview_capturer_ != nullptr;
  });
  if (running) {
    LOG_F(LS_INFO) << "already in preview, skip it " << camera;
    return false;
  }
  LOG_F(LS_INFO) << "with " << camera;
  preview_name_ = camera ? camera : "";
  r.preview_host = !r.starting_for_recording;
  r.preview_recorders.clear();
  if (thread->IsCurrent())
    return StartPreview(format, sink);
  if (r.starting_for_recording)
    return thread->Invoke<bool>([this, &format, sink] { return StartPreview(format, sink); });
  if (!invoker_)
    invoker_.reset(new rtc::AsyncInvoker());
  const cricket::VideoFormat wanted = format;
  invoker_->AsyncInvoke<void>(thread, [this, wanted, sink] { StartPreview(wanted, sink); });
  return true;
}

bool JanusDevice::StartPreview(const cricket::VideoFormat& format,
                               rtc::VideoSinkInterface<cricket::VideoFrame>* sink) {
  rtc::Thread* thread = preview_thread();
  if (!thread->IsCurrent())
    return thread->Invoke<bool>([this, &format, sink] { return StartPreview(format, sink); });
  if (preview_capturer_) {
    preview_capturer_->Stop();
    preview_capturer_.reset();
  }
  preview_capturer_.reset(JanusVideoCapturer::CreateVideoCapture(preview_name_.c_str()));
  if (!preview_capturer_)
    return false;
  preview_capturer_->AddOrUpdateSink(this, RotationApplied());
  if (sink)
    preview_capturer_->AddOrUpdateSink(sink, RotationApplied());
  cricket::VideoFormat best = format;
  preview_capturer_->GetBestCaptureFormat(format, &best);
  const bool started = preview_capturer_->StartCapturing(best);
  LOG_F(LS_INFO) << preview_name_ << " " << best.ToString() << " return " << started;
  return started;
}

bool JanusDevice::StopPreview() {
  Recordings& r = Records();
  rtc::CritScope lock(&r.lock);
  rtc::Thread* thread;
  {
    rtc::CritScope threads(&thread_lock_);
    thread = signal_thread_;
  }
  // Without a signalling thread no preview can run (and none is made now).
  if (!thread)
    return false;
  const bool stopped = thread->Invoke<bool>([this, thread] {
    if (invoker_)
      invoker_->Flush(thread);
    if (!preview_capturer_)
      return false;
    LOG(LS_INFO) << "StopPreview: ";
    preview_capturer_->Stop();
    preview_capturer_.reset();
    if (!preview_name_.empty()) {
      // Clears the windows showing either name; the callback gets null too.
      OnGotFrame(nullptr, nullptr);
      preview_name_.clear();
    }
    return true;
  });
  r.preview_host = false;
  r.preview_recorders.clear();
  return stopped;
}

}  // namespace zelvo_rtc
