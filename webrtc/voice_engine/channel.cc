/*
 * Runs one voice channel in both directions, in blocks of 10 ms. Outgoing, ProcessAndSend converts
 * a microphone block to the encoder's format, encodes it into an RTP packet and passes packet and
 * PCM to the transport and the sink. Incoming, ReceivedRTPPacket fills the jitter buffer, from
 * which GetAudioFrame decodes into a PCM FIFO; ReceivedPCMData feeds that FIFO directly.
 * GetAudioFrame then adds a playing file, applies volume and pan, and feeds the recorder. Sending,
 * receiving, transport, settings and files each have their own lock.
 */
#include "webrtc/voice_engine/channel.h"

#include <string.h>
#include <strings.h>

#include "webrtc/base/helpers.h"
#include "webrtc/base/logging.h"
#include "webrtc/system_wrappers/include/trace.h"
#include "webrtc/voice_engine/utility.h"

namespace webrtc {
namespace voe {

namespace {
const size_t kRtpHeaderLength = 12;
const size_t kMaxDecodedSamples = 5760 * 2;  // 120 ms of 48 kHz stereo
const size_t kJitterTargetPackets = 2;
const size_t kJitterMaxPackets = 50;
}  // namespace

Channel::Channel(int id)
    : id_(id), jitter_buffer_(kJitterTargetPackets, kJitterMaxPackets) {
  // The first database entry, made mono, serves as send codec until SetSendCodec is called. For
  // receiving, each entry is registered under its own payload type.
  const std::vector<CodecInst>& db = ACMCodecDB::Database();
  send_codec_ = db[0];
  send_codec_.channels = 1;
  rent_a_codec_.RentEncoder(send_codec_);
  for (const CodecInst& c : db) rec_codecs_[c.pltype] = c;
  // RTP asks for random starting values; a random SSRC also makes a clash with another sender
  // unlikely.
  ssrc_ = static_cast<uint32_t>(rtc::CreateRandomId());
  sequence_number_ = static_cast<uint16_t>(rtc::CreateRandomId());
  rtp_timestamp_ = static_cast<uint32_t>(rtc::CreateRandomId());
  encoded_.resize(4096);
}

Channel::~Channel() {
  StopPlayingFileLocally();
  StopRecordingPlayout();
}

int Channel::SetSendCodec(const CodecInst& codec) {
  // A trial encoder is built before the lock is taken, so a codec that cannot be created fails
  // here and the one in use keeps running.
  std::unique_ptr<AudioEncoder> enc = acm2::RentACodec::CreateEncoder(codec);
  if (!enc) return -1;
  rtc::CritScope lock(&send_lock_);
  if (!rent_a_codec_.RentEncoder(codec)) return -1;
  send_codec_ = codec;
  return 0;
}

int Channel::GetSendCodec(CodecInst* codec) const {
  rtc::CritScope lock(&send_lock_);
  *codec = send_codec_;
  return 0;
}

int Channel::SetRecPayloadType(const CodecInst& codec) {
  rtc::CritScope lock(&receive_lock_);
  // Payload type -1 removes a registration: the first entry with this name, and with this rate
  // unless plfreq is 0.
  if (codec.pltype == -1) {
    for (auto it = rec_codecs_.begin(); it != rec_codecs_.end(); ++it) {
      if (strcasecmp(it->second.plname, codec.plname) == 0 &&
          (codec.plfreq == 0 || it->second.plfreq == codec.plfreq)) {
        // The decoder goes first, because the key is read through the iterator that the next line
        // invalidates.
        decoders_.erase(it->first);
        rec_codecs_.erase(it);
        return 0;
      }
    }
    return -1;
  }
  // The payload type has seven bits in the RTP header.
  if (codec.pltype < 0 || codec.pltype > 127) return -1;
  acm2::RentACodec::NetEqDecoder kind;
  if (!acm2::RentACodec::NetEqDecoderFromCodec(codec, &kind) ||
      !acm2::RentACodec::CodecSupported(kind)) {
    LOG(LS_WARNING) << "SetRecPayloadType: no decoder for " << codec.plname;
    return -1;
  }
  rec_codecs_[codec.pltype] = codec;
  // Drops the decoder built for the old codec; DecoderForLocked makes a new one when the next
  // packet of this type is played.
  decoders_.erase(codec.pltype);
  return 0;
}

int Channel::GetRecPayloadType(CodecInst* codec) const {
  rtc::CritScope lock(&receive_lock_);
  for (const auto& kv : rec_codecs_) {
    if (strcasecmp(kv.second.plname, codec->plname) == 0 &&
        (codec->plfreq == 0 || kv.second.plfreq == codec->plfreq)) {
      codec->pltype = kv.first;
      return 0;
    }
  }
  return -1;
}

int Channel::GetRecCodec(CodecInst* codec) const {
  rtc::CritScope lock(&receive_lock_);
  // Set when a packet is handed to its decoder, so this is the codec last played, not the one last
  // received. It fails if that type has since been removed.
  auto it = rec_codecs_.find(last_payload_type_);
  if (it == rec_codecs_.end()) return -1;
  *codec = it->second;
  return 0;
}

int Channel::RegisterExternalTransport(Transport* transport) {
  rtc::CritScope lock(&transport_lock_);
  // A second transport is refused until the first is deregistered.
  if (transport_) return -1;
  transport_ = transport;
  return 0;
}

int Channel::DeRegisterExternalTransport() {
  // Waits for a packet being sent, so the transport may be deleted once this returns.
  rtc::CritScope lock(&transport_lock_);
  transport_ = nullptr;
  return 0;
}

void Channel::SetPcmSendSink(VoEPcmSink* sink) {
  // Shares the lock held around OnPcmData, so the previous sink is no longer being called once
  // this returns.
  rtc::CritScope lock(&transport_lock_);
  pcm_sink_ = sink;
}

// Generates a setter and a getter for one flag, both under state_lock_.
#define STATE_ACCESSORS(name, field)         \
  void Channel::set_##name(bool v) {         \
    rtc::CritScope lock(&state_lock_);       \
    field = v;                               \
  }                                          \
  bool Channel::name() const {               \
    rtc::CritScope lock(&state_lock_);       \
    return field;                            \
  }
STATE_ACCESSORS(sending, sending_)
STATE_ACCESSORS(receiving, receiving_)
STATE_ACCESSORS(playing, playing_)
STATE_ACCESSORS(input_mute, input_mute_)
#undef STATE_ACCESSORS

void Channel::ProcessAndSend(const AudioFrame& microphone) {
  if (!sending()) return;
  const bool mute = input_mute();
  // A channel whose audio leaves only as PCM (the connection encodes it itself) is not encoded
  // here: every block would be encoded twice and one copy thrown away.
  bool to_transport = false;
  {
    // Only a snapshot: the lock is let go so that encoding does not hold up registration, and
    // transport_ is tested again before sending.
    rtc::CritScope lock(&transport_lock_);
    to_transport = transport_ != nullptr;
  }
  // Local copies carry the results out of the block below, so delivery runs without send_lock_.
  std::vector<uint8_t> packet;
  AudioFrame pcm;
  {
    rtc::CritScope lock(&send_lock_);
    AudioEncoder* enc = rent_a_codec_.encoder();
    if (!enc) return;
    // Rate and channel count set on the frame tell RemixAndResample what to convert to.
    send_frame_.sample_rate_hz_ = enc->SampleRateHz();
    send_frame_.num_channels_ = enc->NumChannels();
    RemixAndResample(microphone, &send_resampler_, &send_frame_);
    // Muting replaces the samples but still encodes and sends them, so the packet stream goes on.
    // It comes after resampling, which keeps the resampler fed with continuous input.
    if (mute) send_frame_.Mute();
    pcm.CopyFrom(send_frame_);
    if (to_transport) EncodeLocked(enc, &packet);
    // Advances for each block, encoded or not, so timestamps stay in step with time when a
    // transport joins later. The step follows the codec's RTP clock: 480 for 48000, 80 for 8000.
    rtp_timestamp_ += static_cast<uint32_t>(enc->RtpTimestampRateHz() / 100);
  }
  // Held during delivery, which is what lets DeRegisterExternalTransport wait for a packet on its
  // way.
  rtc::CritScope lock(&transport_lock_);
  if (pcm_sink_)
    pcm_sink_->OnPcmData(id_, pcm.data_, pcm.samples_per_channel_, pcm.sample_rate_hz_,
                         pcm.num_channels_);
  if (!packet.empty() && transport_) {
    PacketOptions options;
    if (transport_->SendRtp(packet.data(), packet.size(), options)) {
      // The statistics belong to receive_lock_, taken here inside transport_lock_. Code holding
      // receive_lock_ must therefore not take transport_lock_, or the two could deadlock.
      rtc::CritScope stats(&receive_lock_);
      ++stats_.packets_sent;
      stats_.bytes_sent += static_cast<uint32_t>(packet.size());
    }
  }
}

void Channel::EncodeLocked(AudioEncoder* enc, std::vector<uint8_t>* packet) {
  size_t max = enc->MaxEncodedBytes();
  if (max < 4096) max = 4096;
  // The buffer only grows. The encoder writes behind the space for the header, so the payload need
  // not be moved.
  if (encoded_.size() < kRtpHeaderLength + max) encoded_.resize(kRtpHeaderLength + max);
  AudioEncoder::EncodedInfo info =
      enc->Encode(rtp_timestamp_, send_frame_.data_, max, encoded_.data() + kRtpHeaderLength);
  // An encoder may gather several blocks: with 20 ms packets the first block yields 0 bytes.
  // Returning here leaves packet empty and uses up no sequence number.
  if (info.encoded_bytes == 0) return;
  uint8_t* h = encoded_.data();
  // RTP version 2 with no padding, extension or contributing sources.
  h[0] = 0x80;
  h[1] = static_cast<uint8_t>(info.payload_type & 0x7F);
  h[2] = static_cast<uint8_t>(sequence_number_ >> 8);
  h[3] = static_cast<uint8_t>(sequence_number_);
  // Both fields are written high byte first, with shifts of 24, 16, 8 and 0. The timestamp comes
  // from the encoder, since a packet made of several blocks may have begun before the current
  // rtp_timestamp_.
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<uint8_t>(info.encoded_timestamp >> (24 - 8 * i));
    h[8 + i] = static_cast<uint8_t>(ssrc_ >> (24 - 8 * i));
  }
  // Wraps from 65535 to 0, as RTP expects.
  ++sequence_number_;
  packet->assign(encoded_.begin(), encoded_.begin() + kRtpHeaderLength + info.encoded_bytes);
}

int Channel::ReceivedRTPPacket(const uint8_t* data, size_t length) {
  // Fixed header, CSRCs, extension and padding are all checked against the length.
  if (!data || length < kRtpHeaderLength || (data[0] >> 6) != 2) return -1;
  // The low four bits count the contributing sources of 4 bytes each: with two of them the offset
  // is 20.
  size_t offset = kRtpHeaderLength + 4 * (data[0] & 0x0F);
  if (offset > length) return -1;
  if (data[0] & 0x10) {
    // The extension's own 4-byte header must be present before its length is read. The length
    // counts 32-bit words after that header, so 3 skips 4 + 12 = 16 bytes.
    if (offset + 4 > length) return -1;
    offset += 4 + 4 * static_cast<size_t>((data[offset + 2] << 8) | data[offset + 3]);
    if (offset > length) return -1;
  }
  size_t end = length;
  if (data[0] & 0x20) {
    // The last byte tells how many padding bytes there are, itself included, so 0 is invalid.
    // Padding may take up all that follows the headers, which leaves an empty payload.
    size_t pad = data[length - 1];
    if (pad == 0 || pad > end - offset) return -1;
    end -= pad;
  }
  JitterBuffer::Packet p;
  p.payload_type = data[1] & 0x7F;
  p.sequence_number = static_cast<uint16_t>((data[2] << 8) | data[3]);
  p.timestamp = (static_cast<uint32_t>(data[4]) << 24) | (data[5] << 16) | (data[6] << 8) | data[7];
  p.payload.assign(data + offset, data + end);
  {
    rtc::CritScope lock(&receive_lock_);
    // Follows the latest packet, so it changes if the remote side starts a new stream.
    remote_ssrc_ = (static_cast<uint32_t>(data[8]) << 24) | (data[9] << 16) | (data[10] << 8) |
                   data[11];
    ++stats_.packets_received;
    stats_.bytes_received += static_cast<uint32_t>(length);
  }
  // Nothing is decoded on the network side; the packet waits until GetAudioFrame asks for audio.
  jitter_buffer_.Insert(std::move(p));
  return 0;
}

int Channel::ReceivedPCMData(const int16_t* samples, size_t samples_per_channel,
                             int sample_rate_hz, size_t num_channels) {
  // Takes up to 60 ms per call, which is 2880 samples per channel at 48000 Hz. The rate must
  // divide by 100 so that 10 ms is a whole number of samples.
  if (!samples || num_channels < 1 || num_channels > 2 || sample_rate_hz < 8000 ||
      sample_rate_hz > 48000 || sample_rate_hz % 100 != 0 ||
      samples_per_channel > static_cast<size_t>(sample_rate_hz) * 60 / 1000)
    return -1;
  rtc::CritScope lock(&receive_lock_);
  AppendDecodedLocked(samples, samples_per_channel, sample_rate_hz, num_channels);
  return 0;
}

void Channel::AppendDecodedLocked(const int16_t* samples, size_t frames, int rate,
                                  size_t channels) {
  // The FIFO holds one format at a time, so samples still queued in the old one are dropped.
  if (rate != fifo_rate_ || channels != fifo_channels_) {
    fifo_.clear();
    fifo_rate_ = rate;
    fifo_channels_ = channels;
  }
  fifo_.insert(fifo_.end(), samples, samples + frames * channels);
  // More than a second behind: drop the oldest so latency stays bounded.
  const size_t cap = static_cast<size_t>(rate) * channels;
  // At 48000 Hz stereo the cap is 96000 samples. Both sizes are multiples of the channel count, so
  // the cut cannot swap left and right.
  if (fifo_.size() > cap) fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<long>(fifo_.size() - cap));
}

AudioDecoder* Channel::DecoderForLocked(int payload_type, int* rate, size_t* channels) {
  // Decoders are made on the first packet of their type and then kept, as they carry state between
  // packets. The returned pointer belongs to decoders_ and holds only while receive_lock_ is held,
  // since SetRecPayloadType may erase it.
  auto it = decoders_.find(payload_type);
  if (it == decoders_.end()) {
    auto codec = rec_codecs_.find(payload_type);
    if (codec == rec_codecs_.end()) return nullptr;
    acm2::RentACodec::NetEqDecoder kind;
    if (!acm2::RentACodec::NetEqDecoderFromCodec(codec->second, &kind)) return nullptr;
    std::unique_ptr<AudioDecoder> dec = acm2::RentACodec::CreateAudioDecoder(kind);
    if (!dec) return nullptr;
    it = decoders_.emplace(payload_type, std::move(dec)).first;
  }
  *rate = it->second->SampleRateHz();
  *channels = it->second->Channels();
  return it->second.get();
}

void Channel::FillDecodedLocked() {
  // 23040 bytes, kept off the stack and separate for each thread.
  static thread_local int16_t decoded[kMaxDecodedSamples];
  for (;;) {
    // Stops once 10 ms are queued: a 20 ms packet covers two calls, and the second takes nothing
    // from the jitter buffer. Without the rate test, an FIFO that has had no audio would pass as 0
    // >= 0 and no packet would be decoded.
    if (fifo_rate_ > 0 && fifo_.size() >= static_cast<size_t>(fifo_rate_ / 100) * fifo_channels_)
      return;
    JitterBuffer::Packet p;
    if (!jitter_buffer_.Pop(&p)) return;
    int rate = 0;
    size_t channels = 0;
    AudioDecoder* dec = DecoderForLocked(p.payload_type, &rate, &channels);
    // A packet without a usable decoder is counted and skipped, and the loop goes on to the next
    // one within the same call.
    if (!dec) {
      ++stats_.decode_errors;
      continue;
    }
    last_payload_type_ = p.payload_type;
    AudioDecoder::SpeechType type;
    // The output limit is in bytes, but the result counts samples over all channels: 20 ms of
    // 48000 Hz stereo gives 1920, which is 960 per channel.
    int n = dec->Decode(p.payload.data(), p.payload.size(), rate, sizeof(decoded), decoded, &type);
    if (n < 0) {
      ++stats_.decode_errors;
      continue;
    }
    if (n > 0) AppendDecodedLocked(decoded, static_cast<size_t>(n) / channels, rate, channels);
  }
}

void Channel::GetAudioFrame(int sample_rate_hz, size_t num_channels, AudioFrame* out) {
  out->sample_rate_hz_ = sample_rate_hz;
  out->num_channels_ = num_channels;
  out->samples_per_channel_ = static_cast<size_t>(sample_rate_hz / 100);
  // Starts from silence, so a block with neither decoded audio nor a file holds no leftovers.
  out->Mute();
  {
    rtc::CritScope lock(&receive_lock_);
    FillDecodedLocked();
    if (fifo_rate_ > 0 && !fifo_.empty()) {
      const size_t want = static_cast<size_t>(fifo_rate_ / 100) * fifo_channels_;
      // The zeros fill up a short block: with 200 mono samples queued at 48000 Hz, the other 280
      // stay silent and the resampler still gets a full 10 ms.
      int16_t block[AudioFrame::kMaxDataSizeSamples] = {0};
      const size_t n = fifo_.size() < want ? fifo_.size() : want;
      memcpy(block, fifo_.data(), n * sizeof(int16_t));
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<long>(n));
      RemixAndResample(block, want / fifo_channels_, fifo_channels_, fifo_rate_,
                       &receive_resampler_, out);
    }
  }
  {
    rtc::CritScope lock(&file_lock_);
    if (file_player_ && file_player_->IsPlayingFile()) {
      AudioFrame file_frame;
      // A failed read is taken as the end of the file. The player is stopped but kept, and a later
      // start replaces it.
      if (file_player_->Get10msAudioFromFile(&file_frame)) {
        AudioFrame converted;
        converted.sample_rate_hz_ = sample_rate_hz;
        converted.num_channels_ = num_channels;
        RemixAndResample(file_frame, &file_resampler_, &converted);
        MixWithSat(out->data_, converted.data_, out->samples_per_channel_ * num_channels,
                   file_player_->volume_scaling());
      } else {
        LOG(LS_INFO) << "channel " << id_ << ": file playback ended";
        file_player_->StopPlayingFile();
      }
    }
  }
  // Copied under the lock and applied without it, so one block uses a single set of values.
  float scaling, left, right;
  {
    rtc::CritScope lock(&state_lock_);
    scaling = output_scaling_;
    left = pan_left_;
    right = pan_right_;
  }
  // Comes after the file is mixed in, so the channel volume governs both speech and file.
  ScaleWithSat(out->data_, out->samples_per_channel_ * num_channels, scaling);
  // Pan needs interleaved stereo, with left at 2i and right at 2i + 1; mono output ignores it.
  if (num_channels == 2 && (left != 1.0f || right != 1.0f)) {
    for (size_t i = 0; i < out->samples_per_channel_; ++i) {
      ScaleWithSat(&out->data_[2 * i], 1, left);
      ScaleWithSat(&out->data_[2 * i + 1], 1, right);
    }
  }
  // Meter and recorder both see the block after volume and pan, so a channel turned down to 0 is
  // measured and recorded as silence.
  output_level_.ComputeLevel(*out);
  rtc::CritScope lock(&file_lock_);
  // A recorder that fails is dropped at once, which also lets StartRecordingPlayout succeed again.
  if (playout_recorder_ && !playout_recorder_->RecordAudio(*out)) playout_recorder_.reset();
}

int Channel::StartPlayingFileLocally(const char* file_name, bool loop, FileFormats format,
                                     int start_point_ms, float volume_scaling,
                                     int stop_point_ms) {
  rtc::CritScope lock(&file_lock_);
  if (AlreadyPlayingLocked()) return -1;
  // Stored in file_player_ only after it has started, so a failed start leaves the member
  // unchanged.
  std::unique_ptr<FilePlayer> player = FilePlayer::CreateFilePlayer(id_, format);
  if (!player || player->StartPlayingFile(file_name, loop, start_point_ms, volume_scaling,
                                          stop_point_ms, nullptr) != 0)
    return -1;
  file_player_ = std::move(player);
  return 0;
}

int Channel::StartPlayingFileLocally(InStream* stream, FileFormats format, int start_point_ms,
                                     float volume_scaling, int stop_point_ms,
                                     const CodecInst* codec) {
  rtc::CritScope lock(&file_lock_);
  if (AlreadyPlayingLocked()) return -1;
  std::unique_ptr<FilePlayer> player = FilePlayer::CreateFilePlayer(id_, format);
  if (!player || player->StartPlayingStream(stream, start_point_ms, volume_scaling,
                                            stop_point_ms, codec) != 0)
    return -1;
  file_player_ = std::move(player);
  return 0;
}

bool Channel::AlreadyPlayingLocked() const {
  // The caller must hold file_lock_. A player that has reached its end does not count, so a new
  // file can start without a stop.
  if (!file_player_ || !file_player_->IsPlayingFile()) return false;
  WEBRTC_TRACE(kTraceError, kTraceVoice, id_,
               "StartPlaying called, but already playing or recording file %s", "(name not set)");
  return true;
}

int Channel::StopPlayingFileLocally() {
  rtc::CritScope lock(&file_lock_);
  // Succeeds with no player too, as the destructor relies on.
  file_player_.reset();
  return 0;
}

bool Channel::IsPlayingFileLocally() const {
  rtc::CritScope lock(&file_lock_);
  return file_player_ && file_player_->IsPlayingFile();
}

int Channel::StartRecordingPlayout(const char* file_name, const CodecInst* codec,
                                   int max_size_bytes) {
  rtc::CritScope lock(&file_lock_);
  // Here the mere presence of a recorder means that recording is on, unlike the player, which is
  // asked whether it is playing.
  if (playout_recorder_) return -1;
  std::unique_ptr<FileRecorder> rec(new FileRecorder);
  if (rec->StartRecordingFile(file_name, codec, max_size_bytes) != 0) return -1;
  playout_recorder_ = std::move(rec);
  return 0;
}

int Channel::StartRecordingPlayout(OutStream* stream, const CodecInst* codec) {
  rtc::CritScope lock(&file_lock_);
  if (playout_recorder_) return -1;
  std::unique_ptr<FileRecorder> rec(new FileRecorder);
  if (rec->StartRecordingStream(stream, codec) != 0) return -1;
  playout_recorder_ = std::move(rec);
  return 0;
}

int Channel::StopRecordingPlayout() {
  rtc::CritScope lock(&file_lock_);
  playout_recorder_.reset();
  return 0;
}

void Channel::SetOutputVolumeScaling(float scaling) {
  // GetAudioFrame reads the value once per block, so a change takes hold from the next one.
  rtc::CritScope lock(&state_lock_);
  output_scaling_ = scaling;
}

float Channel::output_volume_scaling() const {
  rtc::CritScope lock(&state_lock_);
  return output_scaling_;
}

void Channel::SetOutputVolumePan(float left, float right) {
  // Both sides change under one lock, so no block pairs an old left with a new right.
  rtc::CritScope lock(&state_lock_);
  pan_left_ = left;
  pan_right_ = right;
}

void Channel::GetOutputVolumePan(float* left, float* right) const {
  rtc::CritScope lock(&state_lock_);
  *left = pan_left_;
  *right = pan_right_;
}

void Channel::SetLocalSSRC(uint32_t ssrc) {
  // The lock keeps the SSRC from changing while a header is written. Sequence number and timestamp
  // carry on unbroken.
  rtc::CritScope lock(&send_lock_);
  ssrc_ = ssrc;
}

uint32_t Channel::local_ssrc() const {
  rtc::CritScope lock(&send_lock_);
  return ssrc_;
}

uint32_t Channel::remote_ssrc() const {
  rtc::CritScope lock(&receive_lock_);
  return remote_ssrc_;
}

CallStatistics Channel::statistics() const {
  rtc::CritScope lock(&receive_lock_);
  CallStatistics s = stats_;
  // The jitter buffer keeps the loss count, so it is filled into the copy here.
  s.packets_lost = jitter_buffer_.lost();
  return s;
}

}  // namespace voe
}  // namespace webrtc
