// FlvPlayer's output half: the render loop paced by the audio clock, the single-thread play loop
// of start(), the pacing wait, the frame queue's pop and the voice engine's input stream.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "webrtc/base/logging.h"
#include "webrtc/base/timeutils.h"
#include "webrtc/media/base/webrtcvideoframe.h"
#include "zelvo_rtc/FlvPlayer.h"
#include "zelvo_rtc/log_trace.h"

namespace {

const int kFirstInterval = 33;
const int kIdlePollMs = 20;
const int kFarFromAudioMs = 9999;
const int kLongDelayMs = 3000;

}  // namespace

bool DelayEvent::Delay(int ms) {
  int wait = 0;
  const uint32_t last = last_wake_;
  if (ms > 0 && last != 0) {
    wait = ms - static_cast<int>(rtc::Time() - last);
    const int cap = cap_;
    if (wait < 0 || (cap != 0 && wait > cap)) {
      LOG(LS_VERBOSE) << "reset delay from " << wait << " to 0";
      wait = 0;
    } else if (wait > kLongDelayMs) {
      LOG(LS_WARNING) << "*** long delay " << wait;
    }
  }
  // Without a cap a broken time stamp would otherwise stall the loop for its whole gap.
  wait = std::min(wait, kMaxWaitMs);
  if (Wait(wait))
    return false;
  uint32_t now = rtc::Time();
  last_wake_ = now != 0 ? now : 1;
  return true;
}

bool FlvPlayer::PopVideoFrame(webrtc::VideoFrame* out, bool force) {
  rtc::CritScope cs(&frames_lock_);
  if (frames_.empty())
    return false;
  if (!force && frames_.size() > 1 &&
      static_cast<int>(frames_.rbegin()->first - frames_.begin()->first) < max_cts_)
    return false;
  auto oldest = frames_.begin();
  *out = *oldest->second;
  uint32_t now = rtc::Time();
  LOG(LS_VERBOSE) << frames_.size() << " PopFrame " << oldest->first << " "
                  << out->render_time_ms() << " Delta=" << (now - last_pop_ms_);
  last_pop_ms_ = now;
  frames_.erase(oldest);
  return true;
}

void FlvPlayer::Render(const webrtc::VideoFrame& frame) {
  if (!observer_ || !frame.video_frame_buffer())
    return;
  cricket::WebRtcVideoFrame picture(frame.video_frame_buffer(),
                                    frame.ntp_time_ms() * rtc::kNumNanosecsPerMillisec,
                                    webrtc::kVideoRotation_0);
  observer_->OnRenderFrame(&picture);
}

// How long a picture `interval` ms after the previous one waits, from its lead over the audio
// being played: at once when it trails by an interval, twice the interval (once for long ones)
// when it leads by one, else until the audio reaches it. Without an audio clock (no playout,
// or a source without audio) or far from it, the interval alone paces it.
int FlvPlayer::RenderWait(uint32_t ts, int interval) const {
  if (interval < 0)
    return 0;
  int wait = interval;
  const bool audio_clock = channel_ != -1 && (reader_.audio_codec_ != -1 || webm_has_audio_);
  if (audio_clock) {
    const int played = PlayedAudioMs();
    const int diff = static_cast<int>(ts) - played;
    if (abs(diff) <= kFarFromAudioMs) {
      const int m = std::max(interval, 10);
      if (diff <= -m)
        wait = 0;
      else if (diff >= m)
        wait = interval < 500 ? 2 * interval : interval;
      else
        // Close to its sound: wait until the audio reaches the picture. A fixed interval here
        // would show every picture one interval after its sound.
        wait = std::max(diff, 0);
    }
  }
  return std::min(wait, DelayEvent::kMaxWaitMs);
}

void FlvPlayer::DoRenderLoop() {
  ThreadScope scope(this);
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "DoRenderLoop", 5000);
  video_ts_ = 0;
  webrtc::VideoFrame frame;
  for (;;) {
    const uint32_t seeks = seek_count_;
    const bool idle = seeking_ || !PopVideoFrame(&frame, false);
    if (idle) {
      if (seeking_)
        video_ts_ = 0;
      if (event_.Wait(kIdlePollMs)) {
        LOG(LS_INFO) << "user break renderLoop";
        return;
      }
      continue;
    }
    const uint32_t ts = static_cast<uint32_t>(frame.ntp_time_ms());
    const int interval = video_ts_ == 0 ? kFirstInterval : static_cast<int>(ts - video_ts_);
    video_ts_ = static_cast<int>(ts);
    if (event_.Wait(RenderWait(ts, interval)))
      continue;
    if (seeks != seek_count_)
      continue;  // taken before a seek: its place in the stream is gone
    render_time_ = rtc::Time();
    Render(frame);
  }
}

bool FlvPlayer::start(const char* path) {
  if (started_) {
    LOG(LS_WARNING) << "already started ignore start with " << (path ? path : "");
    stop();
  }
  JoinThreads();
  if (!path || !*path) {
    LOG(LS_WARNING) << "args error ";
    return false;
  }
  bool ok = reader_.Open(path, FLVIO::kRead);
  if (ok) {
    startAudio();
    wait_key_ = true;
    paused_ = false;
    event_.Reset();
    play_thread_ = std::thread(&FlvPlayer::DoPlay, this);
    started_ = true;
  }
  LOG(LS_INFO) << "start with " << path << " return " << ok;
  return ok;
}

void FlvPlayer::DoPlay() {
  ThreadScope scope(this);
  uint32_t prev = 0;
  FlvTag tag;
  for (;;) {
    if (seeking_)
      processSeek();
    if (paused_) {
      if (!event_.Delay(100))
        break;
      continue;
    }
    if (!reader_.ReadTag(tag)) {
      DrainVideoDecoder();
      bool queued;
      {
        rtc::CritScope cs(&frames_lock_);
        queued = !frames_.empty();
      }
      if (observer_ && render_frames_ && queued) {
        SetMiniJitter(0);
        webrtc::VideoFrame frame;
        if (PopVideoFrame(&frame, true)) {
          LOG(LS_INFO) << "end of file render remain frame";
          Render(frame);
          int gap = -1;
          {
            rtc::CritScope cs(&frames_lock_);
            if (!frames_.empty())
              gap = static_cast<int>(frames_.begin()->first -
                                     static_cast<uint32_t>(frame.ntp_time_ms()));
          }
          if (gap >= 0 && !event_.Delay(gap))
            break;
        }
      } else {
        LOG(LS_INFO) << "end of file set paused_";
        paused_ = true;
      }
      continue;
    }
    const uint32_t ts = tag.GetTimeStamp();
    const int limit = std::max(max_cts_ + 100, max_jitter_ / 2);
    const int audio_ms = audio_jitter();
    const bool audio_full = audio_ms == 0 || audio_ms >= limit;
    bool video_full;
    {
      rtc::CritScope cs(&frames_lock_);
      video_full = frames_.empty() ||
                   static_cast<int>(frames_.rbegin()->first - frames_.begin()->first) >= limit;
    }
    const int delay = audio_full && video_full && prev != 0 ? static_cast<int>(ts - prev) : 0;
    if (!event_.Delay(delay))
      break;
    switch (tag.GetType()) {
      case kTagAudio:
        processAudioTag(tag);
        break;
      case kTagVideo: {
        processVideoTag(tag);
        webrtc::VideoFrame frame;
        if (video_full && observer_ && render_frames_ && PopVideoFrame(&frame, false))
          Render(frame);
        break;
      }
      case kTagScript: {
        int offset = 0;
        reader_.ParseTag(tag, offset, 1, nullptr);
        break;
      }
      default:
        break;
    }
    prev = ts;
  }
  Clear();
}

int FlvPlayer::Read(void* buffer, size_t length) {
  int16_t* samples = static_cast<int16_t*>(buffer);
  audio_buffer_.ReadBuffer(samples, static_cast<unsigned>(length / 2), 1, true);
  if (muted_)
    memset(buffer, 0, length);
  return static_cast<int>(length);
}

int FlvPlayer::Rewind() {
  audio_buffer_.Clear();
  return 0;
}
