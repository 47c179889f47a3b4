// FlvPlayer: construction, opening sources, stop, jitter settings, volume and voice-engine
// playout. The input loops are in FlvPlayerInput.cc and FlvPlayerWebM.cc, the output loops in
// FlvPlayerOutput.cc.
#include "zelvo_rtc/FlvPlayer.h"

#include <string.h>

#include <algorithm>

#include "vendors/flv/FlvCodec/aac_codec.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/thread.h"
#include "webrtc/base/timeutils.h"
#include "webrtc/modules/audio_coding/codecs/audio_decoder.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_file.h"
#include "webrtc/voice_engine/include/voe_volume_control.h"
#include "zelvo_rtc/janus_device_api.h"
#include "zelvo_rtc/resample.h"

namespace {

const int kJitterSamples = 19200;  // 1200 ms at 16 kHz
// Matches the 16 kHz format that startAudioPlay asks the voice engine for; the two must change
// together.
const int kSamplesPerMs = 16;

// Can be null when there is no engine, so callers check before use.
webrtc::VoiceEngine* VoiceEngine() {
  return zelvo_rtc::JanusDevice::Instance()->getVoiceEngine();
}

// The player whose thread (or RTMP callback) the calling thread is running, if any.
thread_local const FlvPlayer* tls_player_thread = nullptr;

}  // namespace

// Remembers the player set before, so scopes can nest on one thread and each restores the state it
// found.
FlvPlayer::ThreadScope::ThreadScope(const FlvPlayer* player) : previous_(tls_player_thread) {
  tls_player_thread = player;
}

FlvPlayer::ThreadScope::~ThreadScope() { tls_player_thread = previous_; }

FlvPlayer::FlvPlayer(bool render_frames)
    : render_frames_(render_frames),
      aac_decoder_(nullptr, CAACDecoder::DeleteDecoder),
      audio_buffer_(kJitterSamples),
      rtmp_(this),
      reader_(true) {
  event_.cap_ = max_jitter_.load();
}

// Must not run on one of the player's own threads: nothing is joined there, and destroying a
// std::thread that is still joinable terminates the process.
FlvPlayer::~FlvPlayer() {
  stop();
  // A stop deferred from a player thread still has threads to join.
  JoinThreads();
}

// Compares with this player, so a thread of another FlvPlayer counts as an outside thread and may
// join.
bool FlvPlayer::OnPlayerThread() const { return tls_player_thread == this; }

bool FlvPlayer::Open(const char* url) {
  const std::string u = url ? url : "";
  if (started_) {
    LOG(LS_WARNING) << "already started ignore start with " << u;
    // Whatever the log line says, the new source is not ignored: the old playback is stopped and
    // opening goes on.
    stop();
  }
  // Assigning to a std::thread that is still joinable terminates the process, so old threads are
  // joined before new ones are made. This requires a caller outside the player's threads.
  JoinThreads();
  if (!VoiceEngine())
    LOG(LS_WARNING) << "no voice engine, the player stays silent";
  // Looked for anywhere in the text and before the scheme, so a WebM source over http or rtmp also
  // goes this way.
  if (u.find(".webm") != std::string::npos) {
    OpenWebM(url);
    return true;
  }
  size_t sep = u.find("://");
  // Compared exactly: any scheme but rtmp and http, or none at all, is given to the reader as a
  // file.
  std::string scheme = sep == std::string::npos ? std::string() : u.substr(0, sep);
  if (scheme == "rtmp")
    return OpenUrl(url);
  bool ok;
  if (scheme == "http")
    ok = http_stream_.Open(url) && reader_.AttachOpen(&http_stream_);
  else
    ok = !u.empty() && reader_.Open(url, FLVIO::kRead);
  if (ok) {
    // A codec of -1 means the source lacks that kind of stream. Without video neither loop is
    // started below, though the player still counts as started.
    if (reader_.audio_codec_ != -1)
      startAudio();
    event_.cap_ = 0;
    wait_key_ = true;
    paused_ = false;
    event_.Reset();
    if (reader_.video_codec_ != -1) {
      read_thread_ = std::thread(&FlvPlayer::DoFileReader, this);
      render_thread_ = std::thread(&FlvPlayer::DoRenderLoop, this);
    }
    started_ = true;
  }
  LOG(LS_INFO) << "Open " << (scheme == "http" ? "http stream" : u) << " return " << ok;
  return ok;
}

bool FlvPlayer::OpenWebM(const char* url) {
  const std::string u = url ? url : "";
  if (started_) {
    LOG(LS_WARNING) << "already started ignore OpenWebM " << u;
    stop();
  }
  JoinThreads();
  // The read loop runs on after this call returns, so it needs a copy instead of the caller's
  // pointer.
  url_ = u;
  event_.cap_ = 0;
  SetMiniJitter(0);
  wait_key_ = true;
  reconnect_count_ = 0;
  paused_ = false;
  event_.Reset();
  // The threads may run at once, so the state above has to be set before they start.
  read_thread_ = std::thread(&FlvPlayer::DoReadWebM, this);
  render_thread_ = std::thread(&FlvPlayer::DoRenderLoop, this);
  started_ = true;
  LOG(LS_INFO) << "OpenWebM " << SrsRtmp::LogUrl(u) << " return 1";
  return true;
}

bool FlvPlayer::OpenUrl(const char* url) {
  if (!url || !*url) {
    LOG(LS_WARNING) << "args error ";
    return false;
  }
  if (started_) {
    LOG(LS_WARNING) << "already started ignore OpenUrl " << SrsRtmp::LogUrl(url);
    stop();
  }
  JoinThreads();
  reader_.Reset();
  startAudio();
  event_.cap_ = max_jitter_.load();
  wait_key_ = true;
  paused_ = false;
  event_.Reset();
  rtmp_url_ = url;
  // No read thread is made here, since RTMP data comes in through callbacks. The outcome of Play
  // is not checked, so true means started, not connected.
  rtmp_.Play(url);
  render_thread_ = std::thread(&FlvPlayer::DoRenderLoop, this);
  started_ = true;
  LOG(LS_INFO) << "OpenUrl " << SrsRtmp::LogUrl(url) << " return true";
  return true;
}

int FlvPlayer::seek(unsigned ms) {
  if (seeking_)
    LOG(LS_WARNING) << "schedule new seek " << ms << " old is " << seek_pos_;
  seek_pos_ = ms;
  // Moves the clock at once, before the jump itself is carried out: after seek(5000), position()
  // gives 5000 minus the audio still buffered.
  audio_ts_ = ms;
  audio_block_ms_ = 0;
  render_time_ = 0;
  seeking_ = true;
  ++seek_count_;
  // Seeking also ends a pause.
  paused_ = false;
  LOG(LS_INFO) << "schedule seek " << ms;
  return static_cast<int>(ms);
}

int FlvPlayer::duration() const { return static_cast<int>(reader_.duration_); }

bool FlvPlayer::stop() {
  LOG(LS_INFO) << "stop";
  // Set before any join, because the loops end on this event and joining first would wait for
  // loops that were never told to stop.
  event_.Set();
  if (OnPlayerThread()) {
    // Joining would wait for this very thread: the loops end on the event, and the next stop,
    // open or the destructor on the host's thread joins them and clears.
    LOG(LS_WARNING) << "stop from a player thread deferred";
    return true;
  }
  http_stream_.Close();
  JoinThreads();
  rtmp_.Close();
  reconnect_count_ = 0;
  if (channel_ != -1) {
    rtc::Thread* work = zelvo_rtc::JanusDevice::Instance()->work_thread();
    if (work->IsCurrent())
      stopAudioPlay();
    else
      work->Invoke<void>([this] { stopAudioPlay(); });
  }
  // Comes after the joins and the removal of the channel, as the decoders and queues dropped here
  // are used by those threads.
  Clear();
  started_ = false;
  return true;
}

// Does nothing on a player thread, where a join could wait for itself. Threads that were not
// started are skipped by the joinable test.
void FlvPlayer::JoinThreads() {
  if (OnPlayerThread())
    return;
  for (std::thread* t : {&play_thread_, &read_thread_, &render_thread_})
    if (t->joinable())
      t->join();
}

void FlvPlayer::Clear() {
  if (video_decoder_)
    video_decoder_->Release();
  video_decoder_.reset();
  audio_decoder_.reset();
  aac_decoder_.reset();
  resampler_.reset();
  resample_rate_ = 0;
  resample_channels_ = 0;
  reader_.Reset();
  ClearQueues();
  audio_ts_ = 0;
  audio_block_ms_ = 0;
  video_ts_ = 0;
  render_time_ = 0;
  seek_pos_ = 0;
  seeking_ = false;
}

void FlvPlayer::ClearQueues() {
  rtc::CritScope cs(&frames_lock_);
  frames_.clear();
  audio_buffer_.Clear();
}

bool FlvPlayer::pause() {
  // Just a flag: the threads and the voice channel stay up, so resume has nothing to rebuild.
  paused_ = true;
  LOG(LS_INFO) << "pause";
  return true;
}

bool FlvPlayer::resume() {
  paused_ = false;
  LOG(LS_INFO) << "resume";
  return true;
}

int FlvPlayer::audio_jitter() const { return audio_buffer_.unread() / kSamplesPerMs; }

int FlvPlayer::PlayedAudioMs() const {
  // The end of the newest audio block minus what is still unread. With audio_ts_ 5000, a 20 ms
  // block and 800 unread samples (50 ms), 4970 ms have been played.
  return static_cast<int>(audio_ts_) + audio_block_ms_ - audio_jitter();
}

int FlvPlayer::position() const { return PlayedAudioMs(); }

int FlvPlayer::QueuedVideoSpan() const {
  rtc::CritScope cs(&frames_lock_);
  if (frames_.size() < 2)
    return 0;
  // frames_ is ordered by timestamp, so its ends are the oldest and newest frame: 1000, 1040 and
  // 1080 give 80. The newest frame's own duration is not counted.
  return static_cast<int>(frames_.rbegin()->first - frames_.begin()->first);
}

int FlvPlayer::video_jitter() const { return QueuedVideoSpan(); }

int FlvPlayer::getVideoTsp() const {
  // Runs on from the last rendered frame by the wall clock: a frame stamped 1000 and shown 15 ms
  // ago gives 1015. It has meaning once a frame has been rendered, as Clear and seek set
  // render_time_ to 0.
  return video_ts_ + static_cast<int>(rtc::Time() - render_time_);
}

int FlvPlayer::GetVideoDelay(int fallback) {
  rtc::CritScope cs(&frames_lock_);
  // Wants at least three queued frames before it trusts the gap between the first two; with fewer,
  // the caller's fallback is used.
  if (frames_.size() <= 2)
    return fallback;
  auto first = frames_.begin();
  auto second = std::next(first);
  return static_cast<int>(second->first - first->first);
}

bool FlvPlayer::SetMaxJitter(int ms) {
  // The maximum must stay above the minimum kept in max_cts_, so an equal value is refused too.
  if (max_cts_ >= ms)
    return false;
  if (ms == max_jitter_)
    return true;
  LOG(LS_INFO) << "set max jitter " << max_jitter_ << " -> " << ms;
  // The buffer only grows: 2000 ms needs 32000 samples, while a smaller maximum keeps the present
  // size.
  if (ms * kSamplesPerMs > audio_buffer_.size())
    audio_buffer_.set_size(ms * kSamplesPerMs);
  max_jitter_ = ms;
  return true;
}

bool FlvPlayer::SetMiniJitter(int ms) {
  // The minimum can only be raised, except that 0 resets it: after 500, a request for 300 is
  // refused.
  if (ms != 0 && max_cts_ >= ms)
    return false;
  if (ms == 0 && max_cts_ == 0)
    return true;
  LOG(LS_INFO) << "set max_cts_ " << max_cts_ << " -> " << ms;
  // Capped at the maximum, so a larger request still succeeds but takes effect as max_jitter_.
  max_cts_ = std::min(ms, max_jitter_.load());
  audio_buffer_.set_reverse_size(max_cts_ * kSamplesPerMs);
  return true;
}

bool FlvPlayer::isJitterFull() const {
  // Half the maximum, but at least 200 ms above the minimum: with a maximum of 1200, a minimum of
  // 0 gives 600 and a minimum of 500 gives 700. Either audio or video reaching it is enough.
  const int limit = std::max(max_cts_ + 200, max_jitter_ / 2);
  return audio_jitter() >= limit || QueuedVideoSpan() >= limit;
}

void FlvPlayer::set_muted(bool muted) {
  LOG(LS_INFO) << "set_mute " << muted_ << " -> " << muted;
  muted_ = muted;
}

bool FlvPlayer::get_volume_range(unsigned& min, unsigned& max) {
  min = 0;
  max = 255;
  return true;
}

bool FlvPlayer::set_volume(int volume) {
  webrtc::VoiceEngine* engine = VoiceEngine();
  webrtc::VoEVolumeControl* control =
      engine ? webrtc::VoEVolumeControl::GetInterface(engine) : nullptr;
  if (!control)
    return false;
  // Negative values are refused before the cast, which would turn -1 into a huge unsigned volume.
  // This sets the engine's speaker volume, not one for this player alone.
  bool ok = volume >= 0 && control->SetSpeakerVolume(static_cast<unsigned>(volume)) == 0;
  control->Release();
  return ok;
}

// 0 can mean silence, no engine or a failed read; callers cannot tell these apart.
int FlvPlayer::volume() const {
  webrtc::VoiceEngine* engine = VoiceEngine();
  webrtc::VoEVolumeControl* control =
      engine ? webrtc::VoEVolumeControl::GetInterface(engine) : nullptr;
  if (!control)
    return 0;
  unsigned v = 0;
  if (control->GetSpeakerVolume(v) != 0)
    v = 0;
  control->Release();
  return static_cast<int>(v);
}

void FlvPlayer::startAudio() {
  // One channel per player: a second call while one exists changes nothing.
  if (channel_ != -1)
    return;
  rtc::Thread* work = zelvo_rtc::JanusDevice::Instance()->work_thread();
  if (work->IsCurrent())
    startAudioPlay();
  else
    work->Invoke<void>([this] { startAudioPlay(); });
}

void FlvPlayer::startAudioPlay() {
  webrtc::VoiceEngine* engine = VoiceEngine();
  if (!engine)
    return;
  webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(engine);
  webrtc::VoEFile* file = webrtc::VoEFile::GetInterface(engine);
  if (base && file) {
    int channel = base->CreateChannel();
    if (channel >= 0) {
      base->StartPlayout(channel);
      if (file->StartPlayingFileLocally(channel, this, webrtc::kFileFormatPcm16kHzFile, 1.0f, 0,
                                        0, nullptr) != 0)
        LOG(LS_WARNING) << "StartPlayingFileLocally failed on channel " << channel;
      // Stored even if playing the stream failed, so stopAudioPlay still deletes the channel. When
      // no channel was created it stays -1 and a later startAudio can try again.
      channel_ = channel;
    }
  }
  // GetInterface takes a reference, so each interface obtained is released, also when the other
  // one was missing.
  if (file)
    file->Release();
  if (base)
    base->Release();
}

void FlvPlayer::stopAudioPlay() {
  webrtc::VoiceEngine* engine = VoiceEngine();
  if (engine && channel_ != -1) {
    webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(engine);
    webrtc::VoEFile* file = webrtc::VoEFile::GetInterface(engine);
    if (file) {
      // Stopped first, so the engine no longer pulls samples from this player when the channel
      // goes away.
      file->StopPlayingFileLocally(channel_);
      file->Release();
    }
    if (base) {
      base->StopPlayout(channel_);
      base->DeleteChannel(channel_);
      base->Release();
    }
  }
  // Reset even without an engine, so the next startAudio is not turned away by a stale id.
  channel_ = -1;
}
