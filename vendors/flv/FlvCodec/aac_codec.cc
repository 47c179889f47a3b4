/*
 * Encodes PCM to AAC through FAAC, decodes AAC to PCM through FAAD2, and changes the sample width
 * of PCM. Both encoders open FAAC through one helper: the first takes exact frames and keeps the
 * result for GetOutput, the second cuts blocks of varying size into frames and passes each result
 * to a callback. The decoder starts from a stream header or from a first frame, with a fresh
 * handle each time. Output pointers lead into buffers that later calls reuse, so the data has to
 * be copied before the next one.
 */
#include "vendors/flv/FlvCodec/aac_codec.h"

#include <neaacdec.h>
#include <string.h>

#include "platform/faac/faac.h"

namespace {

// Plain PCM: block align and byte rate follow from channels, width and rate.
void FillPcmFormat(tWAVEFORMATEX& fmt, int channels, int bits, int rate) {
  fmt.wFormatTag = 1;
  fmt.nChannels = static_cast<uint16_t>(channels);
  fmt.wBitsPerSample = static_cast<uint16_t>(bits);
  fmt.nSamplesPerSec = static_cast<uint32_t>(rate);
  // Two channels of 16 bits at 48000 Hz give 2 * 16 / 8 = 4 bytes a block and 192000 bytes a
  // second. The next line reads nBlockAlign, so the order matters.
  fmt.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  fmt.nAvgBytesPerSec = fmt.nSamplesPerSec * fmt.nBlockAlign;
  fmt.cbSize = 0;
}

}  // namespace

void AACENCODEPARAM::SetFormat(tWAVEFORMATEX& fmt) const {
  FillPcmFormat(fmt, channels, bitsPerSample, sampleRate);
}

namespace {

// Opens FAAC for `param`: samples per frame (all channels) and the largest output; null on
// any refusal.
faacEncHandle OpenFaac(const AACENCODEPARAM& param, unsigned long* samples, unsigned long* max_out) {
  // The channel count is a divisor below, so zero must not get past this check.
  if (param.channels < 1 || param.sampleRate <= 0 ||
      (param.bitsPerSample != 16 && param.bitsPerSample != 32)) {
    return nullptr;
  }
  faacEncHandle h = faacEncOpen(param.sampleRate, param.channels, samples, max_out);
  if (!h) return nullptr;
  faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(h);
  // The struct belongs to the library, and another version may lay it out differently, so no field
  // is written then. Each refusal from here on must close the handle, because the caller only gets
  // null.
  if (!cfg || cfg->version != FAAC_CFG_VERSION) {
    faacEncClose(h);
    return nullptr;
  }
  cfg->mpegVersion = param.mpegVersion;
  cfg->aacObjectType = param.objectType;
  cfg->allowMidside = 1;
  cfg->useLfe = 1;
  // FAAC wants the rate per channel, while param holds the total: 128000 for 2 channels becomes
  // 64000.
  cfg->bitRate = param.bitRate / param.channels;
  cfg->bandWidth = param.sampleRate / 2;
  cfg->quantqual = param.quality;
  cfg->outputFormat = param.outputFormat;
  cfg->inputFormat = param.bitsPerSample == 16 ? FAAC_INPUT_16BIT : FAAC_INPUT_32BIT;
  if (!faacEncSetConfiguration(h, cfg)) {
    faacEncClose(h);
    return nullptr;
  }
  return h;
}

class SAACEncoder : public IAACEncoder {
 public:
  ~SAACEncoder() override { Uninitialize(); }

  bool Initialize(const AACENCODEPARAM& param, int& input_bytes) override {
    Uninitialize();
    unsigned long samples = 0, max_out = 0;
    handle_ = OpenFaac(param, &samples, &max_out);
    if (!handle_) return false;
    max_output_ = static_cast<int>(max_out);
    input_samples_ = static_cast<int>(samples);
    // FAAC counts samples over all channels: 2048 samples of 16 bits make 4096 bytes, the size
    // EncodeBuffer insists on.
    input_bytes_ = input_samples_ * param.bitsPerSample / 8;
    output_.assign(max_output_, 0);
    input_bytes = input_bytes_;
    return true;
  }

  bool Uninitialize() override {
    if (handle_) faacEncClose(handle_);
    handle_ = nullptr;
    output_size_ = 0;
    return true;
  }

  int GetBuffSize() override { return input_bytes_; }

  // Encodes one whole frame, or drains FAAC with zero samples when bytes is 0. False covers bad
  // arguments, a library error and also a call that gave no bytes, which is normal while FAAC
  // holds back its first frames.
  bool EncodeBuffer(uint8* pcm, int bytes) override {
    output_size_ = 0;
    if (!handle_ || (bytes != 0 && bytes != input_bytes_) || (bytes && !pcm)) return false;
    int n = faacEncEncode(handle_, reinterpret_cast<int32_t*>(pcm), bytes ? input_samples_ : 0,
                          output_.data(), static_cast<unsigned>(output_.size()));
    output_size_ = n > 0 ? n : 0;
    return n > 0;
  }

  uint8* GetOutput(int& bytes) override {
    bytes = output_size_;
    return output_.data();
  }

 private:
  faacEncHandle handle_ = nullptr;
  std::vector<uint8> output_;
  int output_size_ = 0;
  int max_output_ = 0;
  int input_samples_ = 0;
  int input_bytes_ = 0;
};

class CAACDecodeImpl : public CAACDecoder {
 public:
  ~CAACDecodeImpl() override { Uninitialize(); }

  bool Initialize() override { return Uninitialize(); }

  bool StartDecode2(uint8* asc, int len) override {
    if (!Open() || !asc || len <= 0) return false;
    unsigned long rate = 48000;
    unsigned char channels = 0;
    if (NeAACDecInit2(handle_, asc, static_cast<unsigned long>(len), &rate, &channels) < 0) {
      return false;
    }
    // The channel setting is bits 3 to 6 of the second byte: 0x10 gives 2, 0x08 gives 1. A header
    // too short to hold it gives 0, which turns mono folding off.
    SetFormat(rate, channels, len >= 2 ? (asc[1] >> 3) & 15 : 0);
    return true;
  }

  bool StartDecode(uint8* first_frame, int len) override {
    if (!Open() || !first_frame || len <= 0) return false;
    unsigned long rate = 48000;
    unsigned char channels = 0;
    if (NeAACDecInit(handle_, first_frame, static_cast<unsigned long>(len), &rate, &channels) < 0) {
      return false;
    }
    // An ADTS header spreads the channel setting over two bytes: the lowest bit of byte 2 and the
    // top two bits of byte 3. With 0x50 and 0x40 there it is 0 << 2 | 1 = 1, mono.
    int config = len >= 4 && first_frame[0] == 0xFF ? (first_frame[2] & 1) << 2 | first_frame[3] >> 6 : 0;
    SetFormat(rate, channels, config);
    return DecodeBuffer(first_frame, len);
  }

  // The rate is that of the last frame that gave samples, not the one found at the start, so it is
  // 0 until DecodeBuffer has produced output.
  bool GetOutputBufferFormat(tWAVEFORMATEX& fmt) override {
    if (!started_) return false;
    FillPcmFormat(fmt, channels_, bits_, frame_rate_);
    return true;
  }

  // True with zero output bytes is a normal result: the decoder took the frame but has no samples
  // yet. The length from GetOutput tells the two cases apart.
  bool DecodeBuffer(uint8* frame, int len) override {
    output_ = nullptr;
    output_len_ = 0;
    if (!handle_ || !frame || len <= 0) return false;
    NeAACDecFrameInfo info;
    memset(&info, 0, sizeof(info));
    void* samples = NeAACDecDecode(handle_, &info, frame, static_cast<unsigned long>(len));
    if (info.error != 0) return false;
    if (samples && info.samples > 0) {
      output_ = static_cast<uint8*>(samples);
      output_len_ = static_cast<int>(info.samples * 2);
      frame_rate_ = static_cast<int>(info.samplerate);
      if (fold_mono_ && info.channels == 2 && !info.ps) {
        // Both channels carry the same mono signal: hand out one.
        const int16_t* in = static_cast<const int16_t*>(samples);
        // 2048 interleaved samples become 1024, the first of each pair, which makes 2048 bytes of
        // output.
        size_t n = info.samples / 2;
        mono_.resize(n);
        for (size_t i = 0; i < n; ++i) mono_[i] = in[2 * i];
        output_ = reinterpret_cast<uint8*>(mono_.data());
        output_len_ = static_cast<int>(n * 2);
      }
    }
    return true;
  }

  uint8* GetOutput(int& bytes) override {
    bytes = output_len_;
    return output_;
  }

  bool Uninitialize() override {
    if (handle_) NeAACDecClose(handle_);
    handle_ = nullptr;
    started_ = false;
    output_ = nullptr;
    output_len_ = 0;
    frame_rate_ = 0;
    return true;
  }

 private:
  // Sets the output format before a stream is initialised, since DecodeBuffer counts on 16-bit
  // samples. A failure after NeAACDecOpen leaves the handle for the next Uninitialize to close.
  bool Open() {
    Uninitialize();
    handle_ = NeAACDecOpen();
    if (!handle_) return false;
    NeAACDecConfigurationPtr cfg = NeAACDecGetCurrentConfiguration(handle_);
    if (!cfg) return false;
    cfg->defObjectType = LC;
    cfg->downMatrix = 0;
    cfg->useOldADTSFormat = 0;
    cfg->dontUpSampleImplicitSBR = 1;
    cfg->outputFormat = FAAD_FMT_16BIT;
    return NeAACDecSetConfiguration(handle_, cfg) != 0;
  }

  // The decoder reports mono streams as two channels (room for parametric stereo); with
  // `stream_channels` 1 they are folded back to mono.
  void SetFormat(unsigned long rate, unsigned char channels, int stream_channels) {
    NeAACDecConfigurationPtr cfg = NeAACDecGetCurrentConfiguration(handle_);
    int fmt = cfg ? cfg->outputFormat : FAAD_FMT_16BIT;
    bits_ = fmt == FAAD_FMT_24BIT ? 24 : (fmt == FAAD_FMT_32BIT ? 32 : 16);
    rate_ = static_cast<int>(rate);
    channels_ = channels;
    fold_mono_ = stream_channels == 1 && channels == 2;
    if (fold_mono_) channels_ = 1;
    bytes_per_second_ = bits_ * rate_ * channels_ / 8;
    started_ = true;
  }

  NeAACDecHandle handle_ = nullptr;
  bool started_ = false;
  int bits_ = 16;
  int rate_ = 0;
  int channels_ = 0;
  int bytes_per_second_ = 0;
  uint8* output_ = nullptr;
  int output_len_ = 0;
  int frame_rate_ = 0;
  bool fold_mono_ = false;
  std::vector<int16_t> mono_;
};

class CAACEncodeImpl : public CAACEncoder {
 public:
  CAACEncodeImpl() : param_{2, 2, 128000, 2, 48000, 100, 1, 16} {}
  ~CAACEncodeImpl() override { Close(); }

  bool Initialize() override {
    Close();
    return true;
  }

  bool SetInputFormat(const tWAVEFORMATEX& fmt) override {
    if (fmt.wBitsPerSample != 16 && fmt.wBitsPerSample != 32) return false;
    input_ = fmt;
    input_.nBlockAlign = static_cast<uint16_t>(fmt.nChannels * fmt.wBitsPerSample / 8);
    return true;
  }

  bool SetOutpurForamt(const AACENCODEPARAM& param) override {
    param_ = param;
    return true;
  }

  bool SetCallback(AACEncodeCallback fn, void* user) override {
    if (!fn) return false;
    callback_ = fn;
    user_ = user;
    return true;
  }

  // Width, rate and channel count of the two formats must match, as nothing here converts between
  // them. Calling this while running drops the carried samples; Stop is what flushes them.
  bool Start() override {
    Close();
    if (input_.wBitsPerSample != param_.bitsPerSample ||
        static_cast<int>(input_.nSamplesPerSec) != param_.sampleRate ||
        input_.nChannels != param_.channels) {
      return false;
    }
    unsigned long samples = 0, max_out = 0;
    handle_ = OpenFaac(param_, &samples, &max_out);
    if (!handle_) return false;
    frame_samples_ = static_cast<int>(samples);
    frame_bytes_ = frame_samples_ * param_.bitsPerSample / 8;
    frame_.assign(frame_bytes_, 0);
    carry_.assign(frame_bytes_, 0);
    carry_len_ = 0;
    output_.assign(max_out, 0);
    total_samples_ = 0;
    frames_ = 0;
    return true;
  }

  bool EncodeBuffer(const uint8* pcm, int bytes) override {
    if (!pcm || bytes < 1 || !handle_) return false;
    total_samples_ += bytes / (param_.bitsPerSample / 8);
    while (bytes > 0) {
      // With 4096-byte frames, two calls of 3000 bytes run like this: the first leaves 3000 in
      // carry_, the second adds 1096, encodes the frame and leaves 1904 for later.
      int take = frame_bytes_ - carry_len_;
      if (take > bytes) take = bytes;
      memcpy(carry_.data() + carry_len_, pcm, take);
      carry_len_ += take;
      pcm += take;
      bytes -= take;
      if (carry_len_ == frame_bytes_) {
        memcpy(frame_.data(), carry_.data(), frame_bytes_);
        carry_len_ = 0;
        if (!EncodeFrame(frame_samples_)) return false;
      }
    }
    return true;
  }

  bool Stop() override {
    if (!handle_) return false;
    // Until every input frame (the partial one included) has its output: silent frames, the
    // first one holding the carried samples, push the encoder's delayed frames out.
    const int64_t wanted = (total_samples_ + frame_samples_ - 1) / frame_samples_;
    // 5000 samples in frames of 2048 give (5000 + 2047) / 2048 = 3 wanted frames. Deliver raises
    // frames_, so the loop ends at that number or when FAAC gives nothing.
    while (frames_ < wanted) {
      memset(frame_.data(), 0, frame_bytes_);
      memcpy(frame_.data(), carry_.data(), carry_len_);
      carry_len_ = 0;
      int n = Encode(frame_samples_);
      if (n <= 0) break;
      Deliver(n);
    }
    Close();
    return true;
  }

 private:
  int Encode(int samples) {
    return faacEncEncode(handle_, reinterpret_cast<int32_t*>(frame_.data()), samples,
                         output_.data(), static_cast<unsigned>(output_.size()));
  }

  // The callback gets a pointer into output_, which the next Encode overwrites, and a sample count
  // over all channels. Frames count even without a callback, because Stop measures its progress by
  // them.
  void Deliver(int n) {
    ++frames_;
    if (callback_) callback_(output_.data(), n, frame_samples_, user_);
  }

  bool EncodeFrame(int samples) {
    int n = Encode(samples);
    if (n < 0) return false;
    if (n > 0) Deliver(n);
    return true;
  }

  void Close() {
    if (handle_) faacEncClose(handle_);
    handle_ = nullptr;
  }

  tWAVEFORMATEX input_;
  AACENCODEPARAM param_;
  AACEncodeCallback callback_ = nullptr;
  void* user_ = nullptr;
  int64_t total_samples_ = 0;
  int64_t frames_ = 0;
  int frame_samples_ = 0;
  int frame_bytes_ = 0;
  faacEncHandle handle_ = nullptr;
  std::vector<uint8> frame_, output_, carry_;
  int carry_len_ = 0;
};

}  // namespace

IAACEncoder* IAACEncoder::CreateEncoder() { return new SAACEncoder(); }
void IAACEncoder::DeleteEncoder(IAACEncoder* p) { delete p; }
CAACEncoder* CAACEncoder::CreateEncoder() { return new CAACEncodeImpl(); }
void CAACEncoder::DeleteEncoder(CAACEncoder* p) { delete p; }
CAACDecoder* CAACDecoder::CreateDecoder() { return new CAACDecodeImpl(); }
void CAACDecoder::DeleteDecoder(CAACDecoder* p) { delete p; }

bool Requantitize(const tWAVEFORMATEX& in_fmt, const uint8* src, int len,
                  const tWAVEFORMATEX& out_fmt, uint8** out, int* out_len) {
  if (!src || !out || !out_len || len < 0) return false;
  auto width = [](int bits) { return bits == 16 ? 2 : (bits == 20 || bits == 24) ? 3 : bits == 32 ? 4 : 0; };
  int in_w = width(in_fmt.wBitsPerSample), out_w = width(out_fmt.wBitsPerSample);
  if (!in_w || !out_w) return false;
  // A trailing part of a sample is dropped: 7 bytes at 2 bytes each give 3 samples.
  int samples = len / in_w;
  *out_len = samples * out_w;
  *out = new uint8[*out_len > 0 ? *out_len : 1];
  for (int i = 0; i < samples; ++i) {
    const uint8* s = src + i * in_w;  // little-endian: most significant byte last
    uint8* d = *out + i * out_w;
    // From 3 bytes to 2, the source index runs 1, 2, so the lowest byte is cut off without
    // rounding. From 2 to 3 it runs -1, 0, 1: a zero byte, then both source bytes.
    for (int b = 0; b < out_w; ++b) {
      int from = in_w - out_w + b;  // align the top bytes; low bytes of a wider output are 0
      d[b] = from >= 0 ? s[from] : 0;
    }
  }
  return true;
}
