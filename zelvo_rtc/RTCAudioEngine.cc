/*
 * Plays WAV and MP3 files through the voice engine, with one channel per sound. play2d moves to
 * "ZVWork", where PlayInWork creates the channel, opens an RTCPlayer on the file and hands it over
 * as the input stream. The playout thread then pulls PCM through RTCPlayer::Read, straight from a
 * WavReader or from the PcmBuffer that an Mp3Reader's decode thread fills ahead. At the end of the
 * file Rewind reopens a looping sound, or reports the finish and asks for a stop. stopInWork takes
 * the player out of the shared map and deletes its channel.
 */
#include "zelvo_rtc/RTCAudioEngine.h"

#include <string.h>

#include <algorithm>

#include "webrtc/base/logging.h"
#include "webrtc/base/messagequeue.h"
#include "webrtc/base/thread.h"
#include "webrtc/common_audio/wav_file.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_file.h"
#include "webrtc/voice_engine/include/voe_volume_control.h"
#include "zelvo_rtc/janus_device_api.h"

namespace {

// Raw 16-bit PCM at the rate of the codec record passed with it.
const webrtc::FileFormats kPcmAtCodecRate = static_cast<webrtc::FileFormats>(6);
// One reading step of Seek: 1024 mono samples, 64 ms at 16 kHz. A seek can overshoot its target by
// up to this much.
const size_t kSeekBlockBytes = 2048;
// Counted in samples. Decode pushes about 10 ms at a time, some 160 samples at 16 kHz, so the
// output has ample room.
const int kMaxResampledBlock = 4096;

// Set after init has run and cleared first in the destructor, so that a late StopHandler finds no
// engine instead of making one.
std::atomic<RTCAudioEngine*> gEngine{nullptr};

rtc::Thread* WorkThread() {
  return zelvo_rtc::JanusDevice::Instance()->work_thread();
}

// Compares from the last dot and with case: "a.b.wav" counts as WAV, while "a.WAV" goes to the MP3
// reader.
bool IsWavPath(const std::string& path) {
  size_t dot = path.rfind('.');
  return dot != std::string::npos && path.compare(dot, std::string::npos, ".wav") == 0;
}

}  // namespace

// ---- WavReader ----------------------------------------------------------------------------------

WavReader::WavReader() {}
WavReader::~WavReader() {}

// Refuses a file without channels, because Read and samples() divide by the channel count. The
// codec is set to mono whatever the file holds, since Read mixes down.
bool WavReader::Open(const char* path, webrtc::CodecInst& codec) {
  reader_.reset(new webrtc::WavReader(path ? path : ""));
  if (!reader_->is_open() || reader_->num_channels() == 0) {
    reader_.reset();
    return false;
  }
  codec.channels = 1;
  codec.plfreq = reader_->sample_rate();
  return true;
}

int WavReader::Read(short* buffer, int samples) {
  if (!reader_ || samples <= 0)
    return 0;
  const size_t channels = reader_->num_channels();
  if (channels == 1)
    return static_cast<int>(reader_->ReadSamples(static_cast<size_t>(samples), buffer));
  // ReadSamples counts the samples of all channels together, so a request for 100 mono samples of
  // a stereo file asks for 200 and divides the result by 2.
  frames_.resize(static_cast<size_t>(samples) * channels);
  size_t got = reader_->ReadSamples(frames_.size(), frames_.data()) / channels;
  for (size_t i = 0; i < got; ++i) {
    // The sum is an int so that adding 16-bit samples cannot overflow a short. The average rounds
    // toward zero: 100 and 301 give 401 / 2 = 200.
    int sum = 0;
    for (size_t c = 0; c < channels; ++c)
      sum += frames_[i * channels + c];
    buffer[i] = static_cast<short>(sum / static_cast<int>(channels));
  }
  return static_cast<int>(got);
}

size_t WavReader::samples() {
  return reader_ ? reader_->num_samples() / reader_->num_channels() : 0;
}

int WavReader::rate() {
  return reader_ ? reader_->sample_rate() : 0;
}

// ---- PcmBuffer ----------------------------------------------------------------------------------

PcmBuffer::PcmBuffer() : ring_(new uint8_t[kSize]) {}

// Resets the indices together with the count, which must agree. Mp3Reader::Open calls this after
// the old decode thread was joined, so no stale block can follow.
void PcmBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  read_ = write_ = buffered_ = 0;
  cond_.notify_all();
}

size_t PcmBuffer::Write(const uint8_t* data, size_t bytes, const std::atomic<bool>* finished) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Holds the decoder back at the mark. The finished flag must end the wait as well, or
  // StopDecoding would join a thread that sleeps here for good.
  cond_.wait(lock, [&] { return buffered_ < kHighWater || (finished && *finished); });
  // Between the mark and the end of the ring 64000 bytes are free, more than one decoded block (at
  // most 8192 bytes after resampling), so below the mark a block fits whole.
  size_t n = std::min(bytes, size_ - buffered_);
  for (size_t i = 0; i < n; ++i) {
    ring_[write_] = data[i];
    // Wraps at the end of the ring: 159999 is followed by 0.
    write_ = (write_ + 1) % size_;
  }
  buffered_ += n;
  // ReadWait sleeps on the same condition variable as a waiting Write, hence notify_all.
  cond_.notify_all();
  return n;
}

size_t PcmBuffer::Read(uint8_t* data, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = std::min(bytes, buffered_);
  for (size_t i = 0; i < n; ++i) {
    data[i] = ring_[read_];
    read_ = (read_ + 1) % size_;
  }
  buffered_ -= n;
  // A writer can go on only below the mark, so above it there is nobody to wake.
  if (buffered_ < kHighWater)
    cond_.notify_all();
  return n;
}

size_t PcmBuffer::ReadWait(uint8_t* data, size_t bytes, const std::atomic<bool>* finished) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait is capped at the mark because the writer pauses there: waiting for more than 96000
    // bytes would leave both sides asleep. After the finished flag, Read hands out whatever is
    // left, possibly nothing.
    cond_.wait(lock, [&] { return buffered_ >= std::min(bytes, kHighWater) || *finished; });
  }
  return Read(data, bytes);
}

// Takes the mutex although it changes nothing: a waiter that has just tested the flag and is about
// to sleep cannot miss this notification.
void PcmBuffer::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  cond_.notify_all();
}

// ---- Mp3Reader ----------------------------------------------------------------------------------

Mp3Reader::Mp3Reader() {}

Mp3Reader::~Mp3Reader() {
  StopDecoding();
}

// Sets the flag, wakes a decoder blocked in Write, then joins. The order matters, since the join
// returns only when Decode sees the flag. With no thread started it just leaves finished_ set.
void Mp3Reader::StopDecoding() {
  finished_ = true;
  buffer_.Wake();
  if (thread_.joinable())
    thread_.join();
}

bool Mp3Reader::Open(const char* path, webrtc::CodecInst& codec) {
  // A reopen must end the earlier decoder first, because it uses stream_, resample_ and buffer_
  // without a lock.
  StopDecoding();
  if (!path || !stream_.Open(path))
    return false;
  // Read once here: the decoder updates the stream's information as it goes.
  file_rate_ = stream_.sample_rate();
  file_samples_ = static_cast<size_t>(stream_.total_samples());
  if (file_rate_ <= 0)
    return false;
  codec.channels = 1;
  // The codec gets the output rate, not the file's, so the player counts its position at 16 kHz
  // while samples() and rate() stay in the file's own units.
  codec.plfreq = kOutputRate;
  buffer_.Clear();
  if (file_rate_ != kOutputRate && !resample_.audio_resample_init(1, 1, kOutputRate, file_rate_))
    return false;
  // Cleared before the thread starts, or Decode would leave its loop at once. Failed opens above
  // leave it set, so later reads report the end.
  finished_ = false;
  thread_ = std::thread(&Mp3Reader::Decode, this);
  return true;
}

// Runs on the decode thread until the file ends, a read fails or StopDecoding sets the flag. For a
// 44100 Hz file a block is 882 bytes, or 441 samples.
void Mp3Reader::Decode() {
  // 10 ms of 16-bit mono at the file's rate.
  const size_t block = static_cast<size_t>(file_rate_) / 50;
  std::vector<uint8_t> in(block + 2);
  std::vector<short> out(kMaxResampledBlock);
  while (!finished_) {
    int got = stream_.Read(in.data(), block);
    if (got <= 0)
      break;
    if (file_rate_ == kOutputRate) {
      buffer_.Write(in.data(), static_cast<size_t>(got), &finished_);
      continue;
    }
    size_t produced = 0;
    resample_.Push(reinterpret_cast<const short*>(in.data()), static_cast<size_t>(got) / 2,
                   out.data(), out.size(), produced);
    buffer_.Write(reinterpret_cast<const uint8_t*>(out.data()), produced * 2, &finished_);
  }
  // Set after the last Write, which is what lets Read take the flag as proof that the buffer holds
  // all the remaining audio.
  finished_ = true;
  buffer_.Wake();
}

int Mp3Reader::Read(short* buffer, int samples) {
  if (samples <= 0)
    return 0;
  // Taken before reading: once set, everything the decoder made is in the buffer.
  bool done = finished_;
  size_t got = buffer_.Read(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(samples) * 2);
  // A partly filled request is returned short. Zero is returned only when decoding is over and the
  // buffer is empty; otherwise an empty buffer yields silence below.
  if (got > 0 || done)
    return static_cast<int>(got / 2);
  memset(buffer, 0, static_cast<size_t>(samples) * 2);
  return samples;
}

int Mp3Reader::ReadDecoded(short* buffer, int samples) {
  if (samples <= 0)
    return 0;
  size_t got = buffer_.ReadWait(reinterpret_cast<uint8_t*>(buffer),
                                static_cast<size_t>(samples) * 2, &finished_);
  return static_cast<int>(got / 2);
}

size_t Mp3Reader::samples() {
  return file_samples_;
}

int Mp3Reader::rate() {
  return file_rate_;
}

// ---- RTCPlayer ----------------------------------------------------------------------------------

RTCPlayer::RTCPlayer(RTCAudioEngine* engine, int id, bool loop)
    : engine_(engine), id_(id), loop_(loop) {}

RTCPlayer::~RTCPlayer() {}

// Also restarts a sound for Rewind and Seek, from position 0. Replacing an MP3 reader joins its
// decode thread under lock_, which cannot deadlock because that thread does not take lock_. On
// failure reader_ stays null and reads give 0 bytes.
bool RTCPlayer::Open(const char* path) {
  rtc::CritScope lock(&lock_);
  std::string file = path ? path : "";
  if (IsWavPath(file))
    reader_.reset(new WavReader());
  else
    reader_.reset(new Mp3Reader());
  position_ = 0;
  codec_ = webrtc::CodecInst();
  bool opened = reader_->Open(file.c_str(), codec_);
  path_ = file;
  if (!opened || codec_.plfreq <= 0) {
    reader_.reset();
    return false;
  }
  return true;
}

int RTCPlayer::Read(void* buffer, size_t bytes) {
  rtc::CritScope lock(&lock_);
  return ReadLocked(buffer, bytes, false);
}

int RTCPlayer::ReadLocked(void* buffer, size_t bytes, bool decoded_only) {
  if (!reader_ || codec_.plfreq <= 0)
    return 0;
  short* samples = static_cast<short*>(buffer);
  int want = static_cast<int>(bytes / 2);
  int got = decoded_only ? reader_->ReadDecoded(samples, want) : reader_->Read(samples, want);
  if (got < 0)
    got = 0;
  // Advances by the time delivered: 1024 samples at 16000 Hz add 64 ms. Silence from a lagging MP3
  // decoder counts too.
  position_ += static_cast<float>(got) * 1000.0f / static_cast<float>(codec_.plfreq);
  return got * 2;
}

// Returns 0 when the sound goes on from its start and -1 when it is over. A looping file that
// cannot be reopened is treated as finished.
int RTCPlayer::Rewind() {
  SoundFinishCallback callback;
  void* user;
  std::string path;
  {
    rtc::CritScope lock(&lock_);
    if (finished_)
      return -1;
    if (loop_) {
      std::string again = path_;
      if (Open(again.c_str()))
        return 0;
    }
    // Reported once: the file player may ask again before the stop reaches "ZVWork".
    finished_ = true;
    // Copied under the lock and called after this block, so this method does not hold lock_ while
    // the callback runs.
    callback = callback_;
    user = user_;
    path = path_;
  }
  if (callback)
    callback(id_, path.c_str(), user);
  // On the playout thread this posts to "ZVWork" instead of deleting the channel from inside its
  // own read.
  engine_->stop(id_);
  return -1;
}

// Readers only move forward, so going back reopens the file and reads from 0. Returns the position
// reached in ms: from 0 to 100 at 16 kHz takes two blocks and gives 128. Playout reads wait on
// lock_ meanwhile.
float RTCPlayer::Seek(float ms) {
  rtc::CritScope lock(&lock_);
  if (position_ > ms) {
    std::string again = path_;
    if (!Open(again.c_str()))
      return 0;
  }
  // Decoded audio only: the silence an MP3 reader gives while it catches up is not the file.
  char block[kSeekBlockBytes];
  while (position_ < ms) {
    // A short block means the end of the file, so a target beyond it stops there.
    if (ReadLocked(block, sizeof(block), true) < static_cast<int>(sizeof(block)))
      break;
  }
  return position_;
}

float RTCPlayer::duration() {
  rtc::CritScope lock(&lock_);
  if (!reader_ || reader_->rate() <= 0)
    return 0;
  // Both values are in the file's own units: 441000 samples at 44100 Hz are 10000 ms.
  return static_cast<float>(static_cast<double>(reader_->samples()) * 1000.0 / reader_->rate());
}

float RTCPlayer::position() {
  rtc::CritScope lock(&lock_);
  return position_;
}

void RTCPlayer::set_loop(bool loop) {
  rtc::CritScope lock(&lock_);
  loop_ = loop;
}

void RTCPlayer::SetFinishCallback(SoundFinishCallback callback, void* user) {
  rtc::CritScope lock(&lock_);
  callback_ = callback;
  user_ = user;
}

webrtc::CodecInst RTCPlayer::codec() {
  rtc::CritScope lock(&lock_);
  return codec_;
}

// ---- RTCAudioEngine -----------------------------------------------------------------------------

RTCAudioEngine* RTCAudioEngine::Instance() {
  // The static's initialiser runs once even with concurrent callers. gEngine is set after init, so
  // Existing() does not return an engine that is still being set up.
  static std::unique_ptr<RTCAudioEngine> engine([] {
    RTCAudioEngine* made = new RTCAudioEngine();
    made->init();
    gEngine = made;
    return made;
  }());
  return engine.get();
}

RTCAudioEngine* RTCAudioEngine::Existing() {
  return gEngine;
}

RTCAudioEngine::RTCAudioEngine() {}

RTCAudioEngine::~RTCAudioEngine() {
  gEngine = nullptr;
  // At exit "ZVWork" may be gone: the voice engine is called directly.
  StopEverything();
  ReleaseInterfaces();
}

bool RTCAudioEngine::init() {
  webrtc::VoiceEngine* voice_engine = zelvo_rtc::JanusDevice::Instance()->getVoiceEngine();
  if (!voice_engine) {
    LOG(LS_WARNING) << "init" << ": " << "no voice engine";
    return false;
  }
  rtc::CritScope lock(&lock_);
  // Each GetInterface takes a reference that ReleaseInterfaces gives back once, so a repeated init
  // fetches just what is absent.
  if (!base_)
    base_ = webrtc::VoEBase::GetInterface(voice_engine);
  if (!file_)
    file_ = webrtc::VoEFile::GetInterface(voice_engine);
  LOG(LS_INFO) << "init" << ": " << "ok";
  return base_ && file_;
}

void RTCAudioEngine::destory() {
  {
    rtc::CritScope lock(&lock_);
    // Makes a second call a no-op, and avoids hopping to a thread that may have ended.
    if (!base_ && !file_)
      return;
  }
  LOG(LS_INFO) << "destory" << ": ";
  rtc::Thread* work = WorkThread();
  if (work->IsCurrent())
    StopEverything();
  else
    work->Invoke<void>([this] { StopEverything(); });
  // Comes after the stops, because stopInWork needs both interfaces to delete the channels.
  ReleaseInterfaces();
}

void RTCAudioEngine::ReleaseInterfaces() {
  webrtc::VoEBase* base;
  webrtc::VoEFile* file;
  {
    rtc::CritScope lock(&lock_);
    // Cleared under the lock and released outside it, so a second call, such as the destructor's
    // after destory, releases nothing twice.
    base = base_;
    file = file_;
    base_ = nullptr;
    file_ = nullptr;
  }
  if (file)
    file->Release();
  if (base)
    base->Release();
}

void RTCAudioEngine::StopEverything() {
  // Walks a copy of the ids, since stopInWork erases from the map.
  for (int id : Ids())
    stopInWork(id);
}

int RTCAudioEngine::play2d(const char* path, bool loop, float volume) {
  // After destory "ZVWork" may be stopped for good: nothing to hop there for.
  if (!Base())
    return -1;
  std::string file = path ? path : "";
  rtc::Thread* work = WorkThread();
  if (work->IsCurrent())
    return PlayInWork(file, loop, volume);
  return work->Invoke<int>([=] { return PlayInWork(file, loop, volume); });
}

int RTCAudioEngine::PlayInWork(const std::string& path, bool loop, float volume) {
  webrtc::VoEBase* base;
  webrtc::VoEFile* file;
  {
    rtc::CritScope lock(&lock_);
    base = base_;
    file = file_;
  }
  if (!base || !file)
    return -1;
  int id = base->CreateChannel();
  if (id < 0) {
    LOG(LS_WARNING) << "play2d" << ": " << "no channel for " << path;
    return -1;
  }
  std::shared_ptr<RTCPlayer> player = std::make_shared<RTCPlayer>(this, id, loop);
  if (!player->Open(path.c_str())) {
    LOG(LS_WARNING) << "play2d" << ": " << "unable to open " << path;
    base->DeleteChannel(id);
    return -1;
  }
  LOG(LS_INFO) << id << " startPlay " << path << ", " << loop << "," << volume;
  // Entered before playing starts: the end of a short file may already ask to stop it.
  {
    rtc::CritScope lock(&lock_);
    players_[id] = player;
  }
  webrtc::CodecInst codec = player->codec();
  // The voice engine gets a raw pointer. The map entry keeps the player alive until the file
  // playing is stopped, and a stop posted meanwhile runs after this method returns.
  if (file->StartPlayingFileLocally(id, player.get(), kPcmAtCodecRate, volume, 0, 0, &codec) != 0 ||
      base->StartPlayout(id) != 0) {
    // A start refused by the voice engine (a rate it cannot play) is a failed play, not a
    // silent sound.
    LOG(LS_WARNING) << "play2d" << ": " << "unable to play " << path << " at " << codec.plfreq;
    file->StopPlayingFileLocally(id);
    base->DeleteChannel(id);
    rtc::CritScope lock(&lock_);
    players_.erase(id);
    return -1;
  }
  return id;
}

webrtc::VoEBase* RTCAudioEngine::Base() {
  rtc::CritScope lock(&lock_);
  return base_;
}

std::shared_ptr<RTCPlayer> RTCAudioEngine::Find(int id) {
  rtc::CritScope lock(&lock_);
  auto it = players_.find(id);
  return it == players_.end() ? nullptr : it->second;
}

std::vector<int> RTCAudioEngine::Ids() {
  rtc::CritScope lock(&lock_);
  std::vector<int> ids;
  for (const auto& entry : players_)
    ids.push_back(entry.first);
  return ids;
}

void RTCAudioEngine::stop(int id) {
  LOG(LS_INFO) << "stop" << ": " << id;
  // Drops unknown or already stopped ids before a handler is allocated.
  if (!Find(id))
    return;
  rtc::Thread* work = WorkThread();
  if (work->IsCurrent())
    stopInWork(id);
  else
    work->Post(new StopHandler(id));
}

void RTCAudioEngine::stopInWork(int id) {
  LOG(LS_INFO) << "stopInWork" << ": " << id;
  webrtc::VoEBase* base;
  webrtc::VoEFile* file;
  std::shared_ptr<RTCPlayer> player;
  {
    rtc::CritScope lock(&lock_);
    auto it = players_.find(id);
    // Two stops for one sound may both be queued, for example from Rewind and from the host. The
    // first erases the entry and the second ends here.
    if (it == players_.end())
      return;
    // Keeps the player alive through the calls below. They run without lock_, because the playout
    // thread may hold the channel while Rewind waits for lock_ in Find.
    player = it->second;
    players_.erase(it);
    base = base_;
    file = file_;
  }
  if (file)
    file->StopPlayingFileLocally(id);
  if (base) {
    base->StopPlayout(id);
    base->DeleteChannel(id);
  }
  // The player goes when the last operation holding it ends.
}

void RTCAudioEngine::stopAll() {
  for (int id : Ids())
    stop(id);
}

// Stops the channel's playout but keeps the channel and player, so resume continues from the same
// place.
void RTCAudioEngine::pause(int id) {
  LOG(LS_INFO) << "pause" << ": " << id;
  webrtc::VoEBase* base = Base();
  if (base && Find(id))
    base->StopPlayout(id);
}

void RTCAudioEngine::resume(int id) {
  LOG(LS_INFO) << "resume" << ": " << id;
  webrtc::VoEBase* base = Base();
  if (base && Find(id))
    base->StartPlayout(id);
}

void RTCAudioEngine::setLoop(int id, bool loop) {
  if (std::shared_ptr<RTCPlayer> player = Find(id))
    player->set_loop(loop);
}

void RTCAudioEngine::setVolume(int id, float volume) {
  if (!Base() || !Find(id))
    return;
  webrtc::VoEVolumeControl* control =
      webrtc::VoEVolumeControl::GetInterface(zelvo_rtc::JanusDevice::Instance()->getVoiceEngine());
  if (!control)
    return;
  // A volume of 0.05 gives a scaling of 0.5. play2d passes its own volume on unscaled.
  control->SetChannelOutputVolumeScaling(id, volume * 10);
  control->Release();
}

float RTCAudioEngine::getDuration(int id) {
  std::shared_ptr<RTCPlayer> player = Find(id);
  return player ? player->duration() : 0;
}

float RTCAudioEngine::getCurrentTime(int id) {
  std::shared_ptr<RTCPlayer> player = Find(id);
  return player ? player->position() : 0;
}

float RTCAudioEngine::setCurrentTime(int id, float ms) {
  std::shared_ptr<RTCPlayer> player = Find(id);
  float reached = player ? player->Seek(ms) : 0;
  LOG(LS_INFO) << "setCurrentTime" << ": " << id << "," << ms << " return " << reached;
  return reached;
}

// False once the sound has left the map, which a very short one may do before this call.
bool RTCAudioEngine::setFinishCallback(int id, SoundFinishCallback callback, void* user) {
  std::shared_ptr<RTCPlayer> player = Find(id);
  if (!player)
    return false;
  player->SetFinishCallback(callback, user);
  return true;
}

float RTCAudioEngine::getFileDuration(const char* path) {
  // A player without a channel: id -1 is not entered in the map, and its destructor joins the MP3
  // decoder that Open started.
  RTCPlayer probe(this, -1, false);
  return probe.Open(path) ? probe.duration() : 0;
}

void StopHandler::OnMessage(rtc::Message* msg) {
  (void)msg;
  if (RTCAudioEngine* engine = RTCAudioEngine::Existing())
    engine->stopInWork(id_);
  // Requires a handler made with new, as stop does, and posted once.
  delete this;
}
