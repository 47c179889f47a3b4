/*
 * Turns captured frames into H.264 and mixed sound into AAC, and hands each encoded piece to the
 * FLV writer and, while it is connected, to the RTMP stream. Video runs from OnGotFrame through
 * encoder_ to OnEncodeVideoData, sound from MixWrite through OnGotAudio to OnEncodeAudioData; the
 * two meet under write_lock_, where a tag gets its stamp just before it is written. write_lock_ is
 * taken inside video_lock_ or audio_lock_, and taking them the other way round could deadlock.
 * Stop flushes x264 before it closes the writer, since the last pictures still go there.
 */
#include "zelvo_rtc/screen_capture_flv.h"

#include <string.h>

#include <algorithm>

#include "webrtc/base/logging.h"
#include "webrtc/base/timeutils.h"
#include "webrtc/video_frame.h"

namespace {

const int kFlvAvc = 7;
const int kFlvAac = 10;
const int kAacLc = 2;
const int kAudioRate = 16000;

bool IsRtmpUrl(const std::string& path) { return path.compare(0, 4, "rtmp") == 0; }

std::string LogPath(const std::string& path) { return RecordingLogPath(path.c_str()); }

}  // namespace

ScreenCaptureFlv::ScreenCaptureFlv(int fps, int video_bitrate, int audio_bitrate)
    : ScreenCapture(fps),
      writer_(true),
      rtmp_(this),
      audio_encoder_(nullptr, &IAACEncoder::DeleteEncoder),
      video_bitrate_(std::max(video_bitrate, kMinVideoBitrate)),
      stop_retry_(true, false) {
  // Here rate holds the AAC bit rate; InitAudioCodec passes it to the encoder and keeps the sample
  // rate apart, in plfreq.
  audio_codec_.rate = audio_bitrate;
}

ScreenCaptureFlv::~ScreenCaptureFlv() { ScreenCaptureFlv::Stop(); }

bool ScreenCaptureFlv::NewSegment(const char*) { return false; }

int ScreenCaptureFlv::Start(const char* path) {
  if (!path || !*path) {
    LOG(LS_WARNING) << "start skip with empty path";
    return -1;
  }
  const std::string target(path);
  {
    rtc::CritScope video(&video_lock_);
    video_stopped_ = false;
  }
  {
    rtc::CritScope audio(&audio_lock_);
    audio_stopped_ = false;
  }
  // Left set from the last Stop, the event would end the pause in OnClose at once and call off the
  // reopen.
  stop_retry_.Reset();
  retry_delay_ms_ = kFirstRetryDelayMs;
  ScreenCapture::Start(path);

  bool failed = false;
  // The file and stream tests are independent, so an RTMP URL with flv in it passes both. A file
  // that fails to open is only noted in failed; the stream part still runs before the result is
  // settled.
  if (target.find("flv") != std::string::npos) {
    LOG(LS_INFO) << "Start FlvWriter";
    rtc::CritScope lock(&write_lock_);
    if (audio_mode_ != ACM_NONE)
      writer_.SetAudio(kFlvAac, kAudioRate, audio_mode_ == ACM_BOTH ? 2 : 1, kAacLc);
    write_failed_logged_ = false;
    if (!writer_.Open(path, append_ ? FLVIO::kAppend : FLVIO::kNew)) {
      LOG(LS_ERROR) << "unable to open flv " << LogPath(target);
      failed = true;
    }
  }
  int result = 0;
  if (IsRtmpUrl(target)) {
    LOG(LS_INFO) << "Start RtmpWriter " << LogPath(target);
    rtmp_url_ = target;
    if (!rtmp_.Publish(path, false)) {
      LOG(LS_ERROR) << "unable to open rtmp " << LogPath(target);
      {
        rtc::CritScope lock(&write_lock_);
        start_time_ = 0;
        last_video_ts_ = last_audio_ts_ = -1;
      }
      ScreenCapture::Stop();
      result = -1;
    }
  }
  if (result == 0) {
    {
      rtc::CritScope lock(&write_lock_);
      // The next tag starts the clock afresh, and -1 lifts the floor that NextTagTimeLocked sets:
      // with 5000 left over from an earlier recording, the first stamp would be 5001 instead of 1.
      start_time_ = 0;
      last_video_ts_ = last_audio_ts_ = -1;
    }
    if (failed) {
      ScreenCapture::Stop();
      result = -1;
    }
  }
  LOG(LS_INFO) << "Start " << LogPath(target) << ", append " << append_ << " return " << result;
  return result;
}

bool ScreenCaptureFlv::Stop() {
  // Video source and audio recording stop first; running_ is cleared before the wrapper closes,
  // so no reopen starts after this.
  bool result = ScreenCapture::Stop();
  stop_retry_.Set();
  {
    rtc::CritScope audio(&audio_lock_);
    // Set under the lock, so a MixWrite in progress finishes first and a later one returns before
    // it could create a new encoder.
    audio_stopped_ = true;
    DestroyAudioCodec();
  }
  {
    rtc::CritScope video(&video_lock_);
    // FlushDelayed writes through writer_, so this comes before its Close. The limit of 8 rounds
    // ends the loop when x264 keeps reporting delayed pictures but gives none out.
    video_stopped_ = true;
    // x264 may still hold the last pictures; they belong in the file.
    for (int i = 0; encoder_opened_ && i < 8 && encoder_.DelayFrames() > 0; ++i) FlushDelayed();
    encoder_.Release();
    encoder_opened_ = false;
  }
  {
    rtc::CritScope lock(&write_lock_);
    writer_.Close();
  }
  rtmp_.Close();
  retry_count_ = 0;
  LOG(LS_INFO) << "Stop return " << result;
  return result;
}

bool ScreenCaptureFlv::OpenEncoder(int width, int height) {
  encoder_.SetSize(width, height);
  encoder_.bitrate = video_bitrate_ / 1024;
  encoder_.keyint = 100;
  encoder_.qp = 24;
  encoder_.rgb_input = false;
  return encoder_.Init();
}

void ScreenCaptureFlv::DeclareVideo() {
  rtc::CritScope lock(&write_lock_);
  // The writer keeps the first declaration after its reset (a file opened for append counts as
  // undeclared); a later, larger size lives on in the stream's own parameter sets.
  writer_.SetVideo(kFlvAvc, video_width_, video_height_, CaptureFps());
}

// Null planes give x264 no new picture and ask for one it holds back. One call fetches at most
// one, hence the loop in Stop. The caller holds video_lock_, and encoded_ keeps its size from the
// frames encoded before.
void ScreenCaptureFlv::FlushDelayed() {
  const int delayed = encoder_.DelayFrames();
  if (delayed <= 0) return;
  LOG(LS_INFO) << "process with delayFrames " << delayed;
  unsigned long pts = rtc::Time();
  int key = 0;
  int n = encoder_.Encode(nullptr, nullptr, nullptr, 0, 0, 0, encoded_.data(),
                          static_cast<int>(encoded_.size()), pts, key);
  if (n > 0) OnEncodeVideoData(encoded_.data(), n, key, true);
}

void ScreenCaptureFlv::OnGotFrame(webrtc::VideoFrame& frame) {
  rtc::CritScope video(&video_lock_);
  if (video_stopped_) return;
  const int width = frame.width(), height = frame.height();
  // Room for any access unit of this size: x264 refuses to write past it.
  const size_t room = static_cast<size_t>(width) * height * 3 / 2 + 65536;
  // The buffer only grows: after a change to a smaller size, a picture held back from the larger
  // one must still fit. For 1280x720 the room is 1382400 + 65536 = 1447936 bytes.
  if (encoded_.size() < room) encoded_.resize(room);
  const uint32_t now = rtc::Time();
  int enc_w = 0, enc_h = 0;
  encoder_.GetSize(enc_w, enc_h);
  // The encoder opens with the first frame, as the size is known only then. If that fails,
  // encoder_opened_ stays false and the next frame tries again.
  if (!encoder_opened_) {
    LOG(LS_INFO) << "Try to InitEncode with " << width << "x" << height;
    encoder_opened_ = OpenEncoder(width, height);
    video_width_ = static_cast<uint16_t>(width);
    video_height_ = static_cast<uint16_t>(height);
    DeclareVideo();
    key_frame_request_ = true;
  } else if (enc_w != width || enc_h != height) {
    // A held-back picture has the old size and would be lost with Release, so it is fetched first.
    FlushDelayed();
    encoder_.Release();
    LOG(LS_INFO) << "resize frame from " << enc_w << "x" << enc_h << " to " << width << "x"
                 << height;
    encoder_opened_ = OpenEncoder(width, height);
    // The declared size is the largest width and the largest height seen, taken separately:
    // 1280x720 followed by 720x1280 declares 1280x1280.
    if (width > video_width_ || height > video_height_) {
      video_width_ = std::max<uint16_t>(video_width_, static_cast<uint16_t>(width));
      video_height_ = std::max<uint16_t>(video_height_, static_cast<uint16_t>(height));
      DeclareVideo();
    }
    key_frame_request_ = true;
  }
  if (!encoder_opened_) {
    LOG(LS_WARNING) << "no encode skip OnGotFrame";
    return;
  }
  unsigned long pts = now;
  int key = key_frame_request_ ? 1 : 0;
  const webrtc::VideoFrameBuffer& pixels = *frame.video_frame_buffer();
  int n = encoder_.Encode(pixels.data(webrtc::kYPlane), pixels.data(webrtc::kUPlane),
                          pixels.data(webrtc::kVPlane), pixels.stride(webrtc::kYPlane),
                          pixels.stride(webrtc::kUPlane), pixels.stride(webrtc::kVPlane),
                          encoded_.data(), static_cast<int>(encoded_.size()), pts, key);
  // A forced key picture that x264 holds back still comes out as one; asking again for the
  // next picture would make a second.
  if (n >= 0) key_frame_request_ = false;
  if (n > 0)
    OnEncodeVideoData(encoded_.data(), n, key);
  else if (n < 0)
    LOG(LS_WARNING) << "encode failed " << n << " for " << width << "x" << height;
}

int32_t ScreenCaptureFlv::Encoded(const webrtc::EncodedImage& image,
                                  const webrtc::CodecSpecificInfo*,
                                  const webrtc::RTPFragmentationHeader*) {
  OnEncodeVideoData(image._buffer, static_cast<int>(image._length),
                    image._frameType == webrtc::kVideoFrameKey);
  return 0;
}

uint32_t ScreenCaptureFlv::getTimeLocked() {
  const uint32_t now = rtc::Time();
  // 0 means the clock has not started. The unsigned difference survives a wrap of rtc::Time: start
  // 4294967290 and now 4 give 10 ms.
  if (start_time_ == 0) start_time_ = now;
  return now - start_time_;
}

uint32_t ScreenCaptureFlv::NextTagTimeLocked(int64_t* last) {
  // Frames handed over within one millisecond (a burst of camera frames, the pictures x264 held
  // back, several AAC frames of one mix) still get rising time stamps, which readers need. One
  // past the clock, so no tag after the first is stamped 0: the writer takes 0 for "now" and
  // the first other stamp as its time base.
  int64_t ts = static_cast<int64_t>(getTimeLocked()) + 1;
  // Three tags of one stream at 40 ms on the clock become 41, 42 and 43.
  if (*last >= 0 && ts <= *last) ts = *last + 1;
  *last = ts;
  return static_cast<uint32_t>(ts);
}

uint32_t ScreenCaptureFlv::getTime() {
  rtc::CritScope lock(&write_lock_);
  return getTimeLocked();
}

void ScreenCaptureFlv::OnEncodeVideoData(uint8_t* data, int length, int key, bool held_back) {
  if (key) key_frame_request_ = false;
  rtc::CritScope lock(&write_lock_);
  // A held-back picture comes out at a resize or at Stop, long after it was taken: the clock
  // would stretch the recording by the wait.
  const int fps = CaptureFps();
  // With the last stamp at 5000 and 25 fps a held-back picture gets 5040, whatever the clock says.
  // A rate of 0 would divide by zero, so the step is 1 ms then.
  const uint32_t ts = held_back && last_video_ts_ >= 0
                          ? static_cast<uint32_t>(last_video_ts_ += fps > 0 ? 1000 / fps : 1)
                          : NextTagTimeLocked(&last_video_ts_);
  if (writer_.WriteVideo(data, length, ts, key != 0, 0) != 0 && !write_failed_logged_) {
    write_failed_logged_ = true;
    LOG(LS_ERROR) << "flv write failed, the file misses frames from " << ts << " ms";
  }
  if (rtmp_.is_connected())
    rtmp_.WriteRaw264(reinterpret_cast<const char*>(data), length, ts, ts, key != 0);
}

void ScreenCaptureFlv::OnEncodeAudioData(uint8_t* data, int length) {
  rtc::CritScope lock(&write_lock_);
  const uint32_t ts = NextTagTimeLocked(&last_audio_ts_);
  if (writer_.WriteAudio(data, length, ts) != 0 && !write_failed_logged_) {
    write_failed_logged_ = true;
    LOG(LS_ERROR) << "flv write failed, the file misses frames from " << ts << " ms";
  }
  if (rtmp_.is_connected())
    rtmp_.WriteAacAdts(reinterpret_cast<const char*>(data), length, ts);
}

bool ScreenCaptureFlv::InitAudioCodec(int rate, int channels) {
  LOG(LS_INFO) << "InitAudioCodec " << rate << "x" << channels;
  audio_encoder_.reset(IAACEncoder::CreateEncoder());
  AACENCODEPARAM param = {2, kAacLc, audio_codec_.rate, channels, rate, 100, 1, 16};
  audio_codec_.channels = static_cast<size_t>(channels);
  audio_codec_.plfreq = rate;
  int bytes = 0;
  // Initialize reports in bytes how much PCM one AAC frame takes; the sizes below rest on it, so 0
  // counts as failure too. audio_encoder_ goes back to null then, and the next MixWrite tries
  // again.
  if (!audio_encoder_->Initialize(param, bytes) || bytes <= 0) {
    LOG(LS_WARNING) << "unable to start the AAC encoder " << rate << "x" << channels;
    audio_encoder_.reset();
    return false;
  }
  {
    rtc::CritScope lock(&write_lock_);
    writer_.SetAudio(kFlvAac, rate, channels, kAacLc);
  }
  if (mix_buffer_.size() < static_cast<size_t>(bytes / 2)) mix_buffer_.resize(bytes / 2);
  // Samples per channel, at two bytes each: 4096 bytes in stereo are 4096 / 2 / 2 = 1024.
  samples_per_frame_ = bytes / channels / 2;
  return true;
}

void ScreenCaptureFlv::DestroyAudioCodec() {
  if (!audio_encoder_) return;
  LOG(LS_INFO) << "DestroyAudioCodec";
  audio_encoder_.reset();
}

void ScreenCaptureFlv::MixWrite(int kind, int samples, int sample_rate) {
  (void)samples;
  rtc::CritScope audio(&audio_lock_);
  if (audio_stopped_) return;
  if (!audio_encoder_) {
    if (audio_mode_ == ACM_NONE) return;
    if (!InitAudioCodec(sample_rate, audio_mode_ == ACM_BOTH ? 2 : 1)) return;
  }
  const int channels = audio_mode_ == ACM_BOTH ? 2 : 1;
  // A null block means there is nothing to encode this time. The count handed on covers all
  // channels: 1024 stereo samples are 2048 shorts, or 4096 bytes in OnGotAudio.
  if (short* block = MixAudio2(kind, samples_per_frame_))
    OnGotAudio(block, samples_per_frame_ * channels, samples_per_frame_);
}

void ScreenCaptureFlv::OnGotAudio(short* data, int count, int) {
  if (!audio_encoder_) return;
  if (!audio_encoder_->EncodeBuffer(reinterpret_cast<uint8_t*>(data), count * 2)) return;
  int bytes = 0;
  uint8_t* out = audio_encoder_->GetOutput(bytes);
  if (out && bytes > 0) OnEncodeAudioData(out, bytes);
}

void ScreenCaptureFlv::OnRecvPacket(char*, int, uint32_t, char) {}

void ScreenCaptureFlv::OnStat(int, int) {}

void ScreenCaptureFlv::OnOpen(const char* url) {
  LOG(LS_INFO) << "OnOpen " << SrsRtmp::LogUrl(url ? url : "");
  retry_count_ = 0;
  retry_delay_ms_ = kFirstRetryDelayMs;
}

void ScreenCaptureFlv::OnDropPacket(int count) { LOG(LS_INFO) << "OnDropPacket " << count; }

void ScreenCaptureFlv::OnClose(int error) {
  LOG(LS_INFO) << "OnClose " << error << ", retry count " << retry_count_;
  if (!running_) return;
  // A server that is down is asked again after a pause that doubles each time, not at once.
  const int delay = retry_delay_ms_;
  // The pauses run 500, 1000, 2000, 4000, 8000, 16000 and then 30000 ms, where the cap replaces
  // 32000.
  retry_delay_ms_ = std::min(delay * 2, kMaxRetryDelayMs);
  if (stop_retry_.Wait(delay) || !running_) return;
  const int count = ++retry_count_;
  LOG(LS_INFO) << "RtmpReconnect " << count << " :" << SrsRtmp::LogUrl(rtmp_url_) << " after "
               << delay << " ms";
  rtmp_.Publish(rtmp_url_.c_str(), false);
  rtmp_.ClearSendList();
  // Whoever joins the reopened stream can decode nothing before a key picture.
  key_frame_request_ = true;
}
