// FlvPlayer's input half for FLV sources (file, HTTP, RTMP): the file reader loop, tag
// processing, audio caching into the jitter buffer, video decoding into the frame queue, seek.
#include <string.h>

#include <algorithm>

#include "vendors/flv/FlvCodec/aac_codec.h"
#include "webrtc/base/logging.h"
#include "webrtc/modules/video_coding/codec_database.h"
#include "zelvo_rtc/FlvPlayer.h"
#include "zelvo_rtc/log_trace.h"
#include "zelvo_rtc/resample.h"

namespace {

const int kCodecAac = 10;
const int kCodecAvc = 7;
const int kOutputRate = 16000;
// Room for the parameter sets put in front of a key frame.
const int kSeqNalCapacity = 4096;

}  // namespace

// Each pass checks stop, then seek, then pause or full buffers, and only then reads a tag. Seek
// comes before pause so that a seek is still carried out while the player is paused or parked at
// the end of the source. event_ stays set once signalled, so every wait here doubles as the stop
// test.
void FlvPlayer::DoFileReader() {
  ThreadScope scope(this);
  LogTrace trace(rtc::LS_INFO, __FILE__, __LINE__, "DoFileReader", 5000);
  FlvTag tag;
  while (!event_.Wait(0)) {
    if (seeking_) {
      processSeek();
      continue;
    }
    if (paused_ || isJitterFull()) {
      if (event_.Wait(10))
        break;
      continue;
    }
    // The drained pictures reach frames_ through Decoded, so the render loop can still show them.
    // Setting paused_ parks the loop in the branch above instead of reading past the end again and
    // again; the thread stays alive to serve a later seek or resume.
    if (!reader_.ReadTag(tag)) {
      LOG(LS_INFO) << "file read end of file, reset jitter and set paused";
      DrainVideoDecoder();
      SetMiniJitter(0);
      paused_ = true;
      if (event_.Wait(100))
        break;
      continue;
    }
    switch (tag.GetType()) {
      case kTagAudio:
        processAudioTag(tag);
        break;
      case kTagVideo:
        processVideoTag(tag);
        break;
      case kTagScript: {
        int offset = 0;
        reader_.ParseTag(tag, offset, 1, nullptr);
        break;
      }
      default:
        break;
    }
  }
  SetMiniJitter(0);
}

// ParseTag moves offset to the payload and returns the packet kind: 0 carries the decoder
// configuration, 1 an audio frame. Frames that arrive before a usable configuration are dropped,
// because no decoder exists yet.
void FlvPlayer::processAudioTag(FlvTag& tag) {
  if (tag.GetDataSize() < 2)
    return;  // no codec byte or AAC packet type
  int offset = 0;
  unsigned ts = 0;
  int kind = reader_.ParseTag(tag, offset, 0, &ts);
  if (reader_.audio_codec_ != kCodecAac)
    return;
  const int length = tag.Size() - offset;
  if (offset <= 0 || length < 0) {
    LOG(LS_VERBOSE) << "unknown audio " << tag.GetDataSize();
    return;
  }
  uint8_t* payload = tag.Buffer() + offset;
  if (kind == 0) {
    // Only the first configuration counts while a decoder exists; repeats are ignored. If
    // StartDecode2 fails the decoder is dropped again, so the next configuration packet gets a
    // fresh try.
    if (aac_decoder_)
      return;
    LOG(LS_INFO) << "CAACDecoder::CreateDecoder";
    aac_decoder_.reset(CAACDecoder::CreateDecoder());
    if (!aac_decoder_ || !aac_decoder_->StartDecode2(payload, length)) {
      LOG(LS_WARNING) << "StartDecode2 error, reset AACDecode";
      aac_decoder_.reset();
    }
    return;
  }
  if (kind != 1) {
    LOG(LS_VERBOSE) << "unknown audio " << kind;
    return;
  }
  if (!aac_decoder_ || length == 0 || !aac_decoder_->DecodeBuffer(payload, length))
    return;
  tWAVEFORMATEX format;
  int bytes = 0;
  uint8_t* pcm = aac_decoder_->GetOutput(bytes);
  if (aac_decoder_->GetOutputBufferFormat(format))
    cacheAudio(pcm, bytes, static_cast<int>(format.nSamplesPerSec), format.nChannels, ts);
}

// Takes interleaved 16-bit samples and sets the audio clock along with filling the jitter buffer.
// For 4096 bytes of stereo at 44100 Hz, frames is 4096 / 2 / 2 = 1024 and the block lasts 1024 *
// 1000 / 44100 = 23 ms.
void FlvPlayer::cacheAudio(const uint8_t* data, int bytes, int rate, int channels, uint32_t ts) {
  // The time stamp is stored before the checks, so the clock moves on even for a block without
  // samples. The length goes to 0 first, so the previous block's length is not left standing
  // beside a new start.
  audio_ts_ = ts;
  audio_block_ms_ = 0;
  if (!data || channels <= 0 || rate <= 0 || bytes <= 0)
    return;
  const int frames = bytes / 2 / channels;
  if (frames <= 0)
    return;
  audio_block_ms_ = static_cast<int>(static_cast<int64_t>(frames) * 1000 / rate);
  const int16_t* pcm = reinterpret_cast<const int16_t*>(data);
  // Audio already at the output rate skips the resampler and is written with its own channel
  // count; the resampled path below writes one channel.
  if (rate == kOutputRate) {
    audio_buffer_.WriteBuffer(pcm, static_cast<unsigned>(frames), static_cast<uint8_t>(channels));
    return;
  }
  // The resampler takes one or two channels; more are reduced to the first.
  std::vector<int16_t> first;
  int in_channels = channels;
  if (channels > 2) {
    first.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
      first[static_cast<size_t>(i)] = pcm[i * channels];
    pcm = first.data();
    in_channels = 1;
  }
  // The resampler is kept across blocks and rebuilt only when the rate or channel count changes.
  // After a failed init the pointer is null, so the next block tries again.
  if (!resampler_ || resample_rate_ != rate || resample_channels_ != in_channels) {
    resampler_.reset(new CResample);
    if (!resampler_->audio_resample_init(1, in_channels, kOutputRate, rate)) {
      resampler_.reset();
      return;
    }
    resample_rate_ = rate;
    resample_channels_ = in_channels;
  }
  // Sized from the block and the ratio: any frame length at any rate fits.
  const size_t capacity = static_cast<size_t>(
      static_cast<int64_t>(frames) * kOutputRate / rate + 17);
  // With 1024 frames at 44100 Hz the capacity is 1024 * 16000 / 44100 + 17 = 371 + 17 = 388
  // samples. The count passed on below is clamped to this, so WriteBuffer is not told of more
  // samples than the vector holds.
  resample_out_.resize(capacity);
  int out = resampler_->audio_resample(resample_out_.data(), const_cast<int16_t*>(pcm), frames);
  if (out > 0)
    audio_buffer_.WriteBuffer(resample_out_.data(),
                              static_cast<unsigned>(std::min<size_t>(out, capacity)), 1);
}

// Kind 0 holds the parameter sets, 3 a key picture and 2 a picture that depends on earlier ones.
// Decoded pictures do not come back from here: the decoder hands them to Decoded, which queues
// them.
void FlvPlayer::processVideoTag(FlvTag& tag) {
  if (tag.GetDataSize() < 5)
    return;  // no AVC packet header
  int offset = 0;
  unsigned presentation = 0;
  int kind = reader_.ParseTag(tag, offset, 1, &presentation);
  if (reader_.video_codec_ != kCodecAvc)
    return;
  const uint32_t ts = tag.GetTimeStamp();
  const int length = tag.Size() - offset;
  if (offset <= 0 || length < 0) {
    LOG(LS_VERBOSE) << "unknown video " << tag.GetDataSize();
    return;
  }
  // The difference is taken as signed, so a presentation time before the tag's own does not count
  // as a huge gap. With ts 1000, presentation 1200 and max_cts_ at 100, SetMiniJitter gets 200.
  // PopVideoFrame uses max_cts_ as the span it holds back for reordering.
  if (presentation != ts && static_cast<int>(presentation - ts) > max_cts_)
    SetMiniJitter(static_cast<int>(presentation - ts));
  CreateVideoDecoder(webrtc::kVideoCodecH264);
  uint8_t* payload = tag.Buffer() + offset;
  switch (kind) {
    case 0: {
      if (!video_decoder_)
        return;
      seq_nal_.resize(kSeqNalCapacity);
      int n = reader_.MakeSeqNal(seq_nal_.data(), kSeqNalCapacity);
      if (n > 0) {
        DecodeVideo(seq_nal_.data(), n, ts, presentation, true);
        decoder_has_params_ = true;
      }
      return;
    }
    case 3: {
      wait_key_ = false;
      if (length == 0)
        return;
      // A decoder that has not seen the parameter sets gets them in front of the picture.
      seq_nal_.resize(static_cast<size_t>(length) + kSeqNalCapacity);
      // MakeSeqNal writes at the front of the buffer and the picture is copied in behind it, which
      // is why the buffer has room for both. Once the decoder has the parameter sets, n is 0 and
      // the payload is decoded in place without a copy.
      int n = decoder_has_params_ ? 0 : reader_.MakeSeqNal(seq_nal_.data(), kSeqNalCapacity);
      if (n > 0) {
        memcpy(seq_nal_.data() + n, payload, static_cast<size_t>(length));
        DecodeVideo(seq_nal_.data(), n + length, ts, presentation, true);
        decoder_has_params_ = true;
      } else {
        DecodeVideo(payload, length, ts, presentation, true);
      }
      return;
    }
    case 2:
      // A delta picture needs the ones before it, so after a start or a seek they are skipped
      // until a key picture clears wait_key_.
      if (wait_key_) {
        LOG(LS_VERBOSE) << "skip tag " << presentation << " for wait key";
        return;
      }
      if (length > 0)
        DecodeVideo(payload, length, ts, presentation, false);
      return;
    default:
      LOG(LS_VERBOSE) << "unknown video " << kind;
      return;
  }
}

// Called for each video tag and returns at once when a decoder exists, so a failed creation is
// tried again with the next tag. The member is set only after InitDecode succeeded, and a new
// decoder has seen no parameter sets yet.
void FlvPlayer::CreateVideoDecoder(webrtc::VideoCodecType codec) {
  if (video_decoder_)
    return;
  webrtc::VideoDecoder::DecoderType type = webrtc::VideoDecoder::CodecToDecoderType(codec);
  std::unique_ptr<webrtc::VideoDecoder> decoder(
      type == webrtc::VideoDecoder::kUnsupportedCodec ? nullptr
                                                      : webrtc::VideoDecoder::Create(type));
  webrtc::VideoCodec settings;
  webrtc::VCMCodecDataBase::Codec(codec, &settings);
  if (!decoder || decoder->InitDecode(&settings, 1) != 0) {
    LOG(LS_ERROR) << "unable to create VideoDecoder " << codec;
    return;
  }
  decoder->RegisterDecodeCompleteCallback(this);
  video_decoder_ = std::move(decoder);
  decoder_has_params_ = false;
}

void FlvPlayer::ResetVideoDecoder() {
  // Pictures held back for reordering belong to the old position.
  if (video_decoder_)
    video_decoder_->Reset();
}

// An image without data asks the decoder to flush. The pictures arrive through Decoded like
// others, so callers look in frames_ afterwards.
void FlvPlayer::DrainVideoDecoder() {
  if (video_decoder_)
    video_decoder_->Decode(webrtc::EncodedImage(), false, nullptr, nullptr, -1);
}

void FlvPlayer::DecodeVideo(uint8_t* data, int length, uint32_t timestamp, uint32_t presentation,
                            bool key) {
  if (!video_decoder_) {
    LOG(LS_VERBOSE) << "skip " << length << "video data without video_decoder_";
    return;
  }
  webrtc::EncodedImage image(data, static_cast<size_t>(length), static_cast<size_t>(length));
  image._timeStamp = timestamp;
  // The presentation time travels through the decoder in this field; Decoded reads it back as the
  // queue key.
  image.ntp_time_ms_ = presentation;
  image.capture_time_ms_ = 0;
  image._frameType = key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
  image._completeFrame = true;
  video_decoder_->Decode(image, false, nullptr, nullptr, -1);
}

int32_t FlvPlayer::Decoded(webrtc::VideoFrame& frame) {
  rtc::CritScope cs(&frames_lock_);
  std::unique_ptr<webrtc::VideoFrame> copy(new webrtc::VideoFrame(frame));
  // While seeking, every picture is stored under the target time and replaces the one before, so a
  // single picture remains. Seeking to 5000 from a key picture at 4000, those decoded on the way
  // all land on key 5000 and the last one is shown.
  if (seeking_) {
    const uint32_t target = seek_pos_;
    LOG(LS_VERBOSE) << "cache lastframe " << target << " for seek " << frame.ntp_time_ms();
    copy->set_ntp_time_ms(target);
    frames_[target] = std::move(copy);
    return 0;
  }
  // The queue is keyed by presentation time, which the decoder keeps through reordering.
  const uint32_t key = static_cast<uint32_t>(frame.ntp_time_ms());
  frames_[key] = std::move(copy);
  // Drops the oldest picture once the queue spans max_jitter_. With 1200 ms, the oldest at 1000
  // goes when one at 2200 arrives. At least two pictures are needed, so the newest stays.
  if (frames_.size() >= 2 &&
      static_cast<int>(frames_.rbegin()->first - frames_.begin()->first) >= max_jitter_) {
    LOG(LS_WARNING) << frames_.size() << " clear old frame " << frames_.begin()->first;
    frames_.erase(frames_.begin());
  }
  return 0;
}

// Jumps to the tag found by SeekTag, then decodes video forward until the target, skipping audio
// on the way. If SeekTag fails, the queues and decoder stay as they were.
int FlvPlayer::processSeek() {
  const unsigned target = seek_pos_;
  int64 found = reader_.SeekTag(target, 1);
  LOG(LS_INFO) << "FlvSeek " << target << " return " << found;
  int result = 0;
  if (found == -1) {
    result = -1;
  } else {
    SetMiniJitter(0);
    ClearQueues();
    ResetVideoDecoder();
    wait_key_ = true;
    FlvTag tag;
    for (;;) {
      if (event_.Wait(0)) {
        result = -2;
        break;
      }
      // Returning 1 skips FinishSeek, so seeking_ stays set and the calling loop comes back here
      // with the newer target.
      if (seek_pos_ != target) {
        LOG(LS_INFO) << "skip seek " << target << " for new seek " << seek_pos_;
        return 1;
      }
      if (!reader_.ReadTag(tag)) {
        LOG(LS_INFO) << "seek " << target << " reach end of file";
        result = -1;
        break;
      }
      // Decoded before the time test, so the tag that reaches the target is included: with target
      // 980 and tags at 960 and 1000, both are decoded.
      if (tag.GetType() == kTagVideo)
        processVideoTag(tag);
      if (tag.GetTimeStamp() >= target)
        break;
    }
  }
  FinishSeek(target, result);
  return result;
}

// video_ts_ is zeroed before seeking_ is cleared, because the render loop idles while seeking_ is
// set and must then start with its first interval, not a gap measured from the old position.
void FlvPlayer::FinishSeek(unsigned target, int result) {
  if (observer_)
    observer_->OnSeekDone(target, result);
  video_ts_ = 0;
  seeking_ = false;
}

namespace {

// Bytes in memory read as a stream, so an RTMP packet becomes a tag the way a file's does.
class MemoryStream : public IReadStream {
 public:
  // Keeps a reference, so the vector must outlive the stream and stay unchanged while it is read.
  explicit MemoryStream(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool Open(const char*) override { return true; }
  bool Close() override { return true; }
  int Read(char* buffer, int length) override {
    if (length <= 0)
      return 0;
    size_t n = std::min(static_cast<size_t>(length), bytes_.size() - pos_);
    memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  // whence counts from the start (0), the position (1) or the end (2). The end itself is a valid
  // target: in 10 bytes, -4 from the end gives 6, while +1 fails and leaves the position alone.
  int Seek(int64_t offset, int whence) override {
    int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(pos_)
                                                 : static_cast<int64_t>(bytes_.size());
    if (whence < 0 || whence > 2 || base + offset < 0 ||
        base + offset > static_cast<int64_t>(bytes_.size()))
      return -1;
    pos_ = static_cast<size_t>(base + offset);
    return 0;
  }
  int64_t pos() const override { return static_cast<int64_t>(pos_); }
  uint64_t size() const override { return bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t pos_ = 0;
};

}  // namespace

void FlvPlayer::OnRecvPacket(char* data, int size, uint32_t timestamp, char type) {
  ThreadScope scope(this);
  if (!data || size <= 0 || size > FlvTag::kMaxBody || (type != kTagAudio && type != kTagVideo))
    return;
  // Previous-tag size, type, data size, timestamp with its extension byte, stream id; then
  // the body.
  rtmp_bytes_.assign(FlvTag::kHeader, 0);
  rtmp_bytes_[4] = static_cast<uint8_t>(type);
  rtmp_bytes_[5] = static_cast<uint8_t>(size >> 16);
  rtmp_bytes_[6] = static_cast<uint8_t>(size >> 8);
  rtmp_bytes_[7] = static_cast<uint8_t>(size);
  // The low 24 bits go first, high byte leading, and the top byte follows: 0x01020304 is stored as
  // 02 03 04 01.
  rtmp_bytes_[8] = static_cast<uint8_t>(timestamp >> 16);
  rtmp_bytes_[9] = static_cast<uint8_t>(timestamp >> 8);
  rtmp_bytes_[10] = static_cast<uint8_t>(timestamp);
  rtmp_bytes_[11] = static_cast<uint8_t>(timestamp >> 24);
  rtmp_bytes_.insert(rtmp_bytes_.end(), data, data + size);
  MemoryStream stream(rtmp_bytes_);
  FLVIO io;
  io.Attach(&stream);
  if (!rtmp_tag_)
    rtmp_tag_.reset(new FlvTag(size));
  if (!rtmp_tag_->Read(io))
    return;
  if (type == kTagAudio)
    processAudioTag(*rtmp_tag_);
  else
    processVideoTag(*rtmp_tag_);
}

void FlvPlayer::OnOpen(const char* url) {
  ThreadScope scope(this);
  LOG(LS_INFO) << "OpOpen with url " << SrsRtmp::LogUrl(url ? url : "");
  reconnect_count_ = 0;
  if (observer_)
    observer_->OnOpen(url);
}

void FlvPlayer::OnStat(int /*delay_ms*/, int bytes_per_second) {
  ThreadScope scope(this);
  if (observer_)
    observer_->OnStat(std::max(QueuedVideoSpan(), audio_jitter()), bytes_per_second);
}

// A stop ends here without a report. Otherwise the first three closes since the last successful
// open reconnect, and the fourth tells the observer; OnOpen sets the count back to 0.
void FlvPlayer::OnClose(int error) {
  ThreadScope scope(this);
  LOG(LS_INFO) << "OnClose " << error << ", reconnect_count " << reconnect_count_;
  if (event_.Wait(0))
    return;
  uint32_t before = reconnect_count_++;
  if (before < 3) {
    RtmpReconnect();
    return;
  }
  if (observer_)
    observer_->OnClose(static_cast<int>(reconnect_count_));
}

void FlvPlayer::RtmpReconnect() {
  if (event_.Wait(0))
    return;
  LOG(LS_INFO) << "RtmpReconnect " << reconnect_count_ << " :" << SrsRtmp::LogUrl(rtmp_url_);
  rtmp_.Play(rtmp_url_.c_str());
}
