/*
 * Encodes generated pictures and tones, then checks the result with the library's own parsers and
 * with ffprobe, ffmpeg or the AAC decoder, so an error shared by encoder and parser still shows.
 * The encoders may hold input back: a call without output is not a failure, and the rest is
 * drained with null input or Stop before frames are counted. The H.264 tests pass timestamps in
 * milliseconds and a key flag that goes in as a request and comes back as a report. The plain AAC
 * encoder takes whole frames of 1024 samples per channel, the buffered one uneven pieces.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "tests/vendors/flv/media_fixtures.h"
#include "vendors/flv/FlvCodec/aac_codec.h"
#include "vendors/flv/FlvCodec/x264_encode.h"
#include "vendors/flv/FlvWrite/bitstream.h"

using fixtures::RunOutput;
using fixtures::TempDir;

namespace {

// A moving I420 test picture of any size, chroma (w+1)/2 x (h+1)/2, in one heap block.
std::vector<uint8_t> Picture(int w, int h, int t) {
  // Chroma is rounded up: 161 x 121 gives 81 x 61, so the block is 19481 + 2 * 4941 = 29363 bytes.
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> p(w * h + 2 * cw * ch);
  // The ramp shifts by 4 for each step of t, so successive pictures differ.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>((x + y + 4 * t) & 0xFF);
  // One loop fills both chroma planes, since V follows U directly; values from 128 to 134 stay
  // close to grey.
  for (int i = 0; i < 2 * cw * ch; ++i) p[w * h + i] = static_cast<uint8_t>(128 + (i % 7));
  return p;
}

std::vector<int> NalTypes(const uint8_t* p, int n) {
  std::vector<int> types;
  for (int i = 0; i + 4 < n; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) types.push_back(p[i + 3] & 0x1F);
  }
  return types;
}

// Samples are interleaved, and the channels carry the same sine with a peak of 10000, well inside
// the range of a short.
std::vector<short> Tone(int rate, int channels, double seconds, double freq = 440) {
  std::vector<short> s(static_cast<size_t>(rate * seconds) * channels);
  for (size_t i = 0; i < s.size() / channels; ++i)
    for (int c = 0; c < channels; ++c) s[i * channels + c] = static_cast<short>(10000 * sin(2 * M_PI * freq * i / rate));
  return s;
}

// Counts sign changes in the first channel, two per cycle: 1760 changes in 2 seconds give 1760 / 2
// / 2 = 440 Hz.
double Frequency(const std::vector<short>& s, int rate, int channels) {
  int crossings = 0;
  for (size_t i = channels; i < s.size(); i += channels) crossings += (s[i - channels] < 0) != (s[i] < 0);
  return crossings / 2.0 / (static_cast<double>(s.size() / channels) / rate);
}

// Encodes a tone with the recorder's settings; returns the ADTS frames.
std::vector<std::vector<uint8_t>> EncodeTone(int rate, int channels, double seconds) {
  IAACEncoder* enc = IAACEncoder::CreateEncoder();
  AACENCODEPARAM param = {2, 2, 32000 * channels, channels, rate, 100, 1, 16};
  int frame_bytes = 0;
  EXPECT_TRUE(enc->Initialize(param, frame_bytes));
  // A frame is 1024 two-byte samples per channel: 2048 bytes for mono, 4096 for stereo.
  EXPECT_EQ(1024 * channels * 2, frame_bytes);
  EXPECT_EQ(frame_bytes, enc->GetBuffSize());
  std::vector<short> pcm = Tone(rate, channels, seconds);
  std::vector<std::vector<uint8_t>> frames;
  // Copies the output, so the frames stay valid after the encoder is deleted.
  auto take = [&]() {
    int n = 0;
    uint8_t* out = enc->GetOutput(n);
    frames.emplace_back(out, out + n);
  };
  // pos counts shorts while frame_bytes counts bytes, hence the halving. A tail shorter than one
  // frame is not encoded. False from EncodeBuffer is taken as no frame ready yet; the null calls
  // after the loop fetch the delayed ones until none is left.
  for (size_t pos = 0; (pos + frame_bytes / 2) <= pcm.size(); pos += frame_bytes / 2) {
    if (enc->EncodeBuffer(reinterpret_cast<uint8_t*>(&pcm[pos]), frame_bytes)) take();
  }
  while (enc->EncodeBuffer(nullptr, 0)) take();
  IAACEncoder::DeleteEncoder(enc);
  return frames;
}

}  // namespace

TEST(X264Encode, KeyFramesParameterSetsAndFfprobe) {
  X264Encode enc;
  enc.SetSize(160, 120);
  enc.bitrate = 300;
  enc.keyint = 10;
  enc.rgb_input = false;
  ASSERT_TRUE(enc.Init());
  std::vector<uint8_t> out(enc.OutputBound());
  std::vector<uint8_t> es;
  std::vector<int> key_frames;
  int produced = 0;
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> pic = Picture(160, 120, i);
    unsigned long pts = 1000 + i * 40;
    int key = 0;
    int n = enc.Encode(pic.data(), pic.size(), out.data(), pts, key);
    ASSERT_GE(n, 0);
    // Zero means that the picture was held back. produced counts the access units that came out,
    // so key_frames holds output positions, not values of i.
    if (n == 0) continue;
    std::vector<int> types = NalTypes(out.data(), n);
    if (produced == 0) {
      // The first access unit: SPS and PPS with 4-byte start codes, then an IDR slice.
      ASSERT_GE(n, 5);
      EXPECT_EQ(0, out[0]);
      EXPECT_EQ(0, out[1]);
      EXPECT_EQ(0, out[2]);
      EXPECT_EQ(1, out[3]);
      EXPECT_NE(types.end(), std::find(types.begin(), types.end(), 7));
      EXPECT_NE(types.end(), std::find(types.begin(), types.end(), 8));
    }
    if (std::find(types.begin(), types.end(), 5) != types.end()) key_frames.push_back(produced);
    ++produced;
    es.insert(es.end(), out.begin(), out.begin() + n);
  }
  // Null planes push out the held pictures; without this the count would fall short of 30. The
  // break ends the loop if nothing comes out while DelayFrames is still positive.
  while (enc.DelayFrames() > 0) {
    unsigned long pts = 0;
    int key = 0;
    int n = enc.Encode(nullptr, nullptr, nullptr, 0, 0, 0, out.data(), pts, key);
    if (n <= 0) break;
    es.insert(es.end(), out.begin(), out.begin() + n);
    ++produced;
  }
  EXPECT_EQ(30, produced);
  EXPECT_EQ((std::vector<int>{0, 10, 20}), key_frames);
  enc.Release();

  std::string path = TempDir() + "/enc.h264";
  ASSERT_TRUE(fixtures::WriteAll(path, es));
  EXPECT_EQ("h264,160,120,30\n",
            RunOutput("ffprobe -v error -count_frames -show_entries "
                      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + path));
  // At this log level ffmpeg prints errors alone, and 2>&1 puts them into the captured output, so
  // an empty string means that the stream decoded without errors.
  EXPECT_TRUE(RunOutput("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1").empty());
}

// Both overloads report the key-frame flag of the access unit they return, as ffprobe sees it,
// and a flag asked for on entry makes that picture an IDR.
TEST(X264Encode, BothOverloadsReportTheKeyFrameFlag) {
  for (bool packed : {true, false}) {
    SCOPED_TRACE(packed ? "packed" : "planes");
    X264Encode enc;
    enc.SetSize(160, 120);
    enc.keyint = 10;
    enc.rgb_input = false;
    ASSERT_TRUE(enc.Init());
    std::vector<uint8_t> out(enc.OutputBound());
    std::vector<uint8_t> es;
    std::string reported;
    int key = 0;
    for (int i = 0; i < 30; ++i) {
      std::vector<uint8_t> pic = Picture(160, 120, i);
      unsigned long pts = 1000 + i * 40;
      // Set anew for each picture, because Encode overwrites key with its report; left alone, a
      // reported key frame would become a request for the next picture.
      key = i == 15 ? 1 : 0;  // one IDR asked for between the regular ones
      // In the planes form U starts at 160 * 120 = 19200 and V at 19200 * 5 / 4 = 24000, after the
      // 4800 bytes of U.
      const uint8_t* y = pic.data();
      int n = packed ? enc.Encode(y, static_cast<int>(pic.size()), out.data(), pts, key)
                     : enc.Encode(y, y + 160 * 120, y + 160 * 120 * 5 / 4, 160, 80, 80, out.data(), pts, key);
      ASSERT_GE(n, 0);
      if (n == 0) {
        EXPECT_EQ(0, key) << "nothing written, no key frame";
        continue;
      }
      reported += key ? 'K' : '_';
      es.insert(es.end(), out.begin(), out.begin() + n);
    }
    while (enc.DelayFrames() > 0) {
      unsigned long pts = 0;
      int n = enc.Encode(nullptr, nullptr, nullptr, 0, 0, 0, out.data(), pts, key);
      if (n <= 0) break;
      reported += key ? 'K' : '_';
      es.insert(es.end(), out.begin(), out.begin() + n);
    }
    enc.Release();
    // The IDR forced at 15 restarts the interval of 10, so key frames fall at 0, 10, 15 and 25,
    // not at 20.
    EXPECT_EQ(std::string("K_________K____K_________K____"), reported);
    std::string path = TempDir() + (packed ? "/flag-packed.h264" : "/flag-planes.h264");
    ASSERT_TRUE(fixtures::WriteAll(path, es));
    std::string flags = RunOutput("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + path);
    std::string seen;
    size_t start = 0;
    while (start < flags.size()) {
      size_t end = flags.find('\n', start);
      if (end == std::string::npos) end = flags.size();
      // The flags of a key packet begin with K, so the first character of a line is enough; blank
      // lines add nothing.
      if (end > start) seen += flags[start] == 'K' ? 'K' : '_';
      start = end + 1;
    }
    EXPECT_EQ(reported, seen);
  }
}

TEST(X264Encode, OddSizesAndCapacity) {
  X264Encode enc;
  enc.SetSize(161, 121);
  enc.rgb_input = false;
  ASSERT_TRUE(enc.Init());
  std::vector<uint8_t> out(enc.OutputBound());
  // The one-plane form reads exactly w*h + 2*ceil(w/2)*ceil(h/2) bytes (ASan checks).
  // Millisecond timestamps (fps 0) make x264 hold one picture back.
  std::vector<uint8_t> pic = Picture(161, 121, 0);
  unsigned long pts = 1000;
  int key = 0;
  EXPECT_EQ(0, enc.Encode(pic.data(), pic.size(), out.data(), pts, key));
  EXPECT_EQ(1, enc.DelayFrames());
  pts = 1040;
  // This call writes the first picture, held since the call before, so out has one access unit
  // that can be probed alone.
  int n = enc.Encode(pic.data(), pic.size(), out.data(), pts, key);
  ASSERT_GT(n, 0);
  std::string path = TempDir() + "/odd.h264";
  ASSERT_TRUE(fixtures::WriteAll(path, std::vector<uint8_t>(out.begin(), out.begin() + n)));
  // The coded size is rounded down to even numbers, so the last column and row are not in the
  // stream.
  EXPECT_EQ("160,120\n", RunOutput("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + path));
  EXPECT_EQ(-1, enc.Encode(pic.data(), static_cast<int>(pic.size()) - 1, out.data(), pts, key));

  // An access unit that does not fit the caller's room is refused, not overrun.
  std::vector<uint8_t> small(16);
  int cw = 81;
  pic = Picture(161, 121, 1);
  key = 1;
  pts = 1080;
  // This overload is told the room in the output, 16 bytes here; the other calls rely on
  // OutputBound for a large enough buffer.
  int r = enc.Encode(pic.data(), pic.data() + 161 * 121, pic.data() + 161 * 121 + cw * 61, 161, cw,
                     cw, small.data(), static_cast<int>(small.size()), pts, key);
  EXPECT_LT(r, 0);

  // RGB input, bottom-up, through the converter.
  X264Encode rgb;
  // rgb_input keeps its default here, and the input is three bytes per pixel: 64 * 48 * 3 = 9216.
  rgb.SetSize(64, 48);
  ASSERT_TRUE(rgb.Init());
  std::vector<uint8_t> bgr(64 * 48 * 3, 200);
  std::vector<uint8_t> o(rgb.OutputBound());
  pts = 1000;
  EXPECT_EQ(0, rgb.Encode(bgr.data(), bgr.size(), o.data(), pts, key));
  pts = 1040;
  EXPECT_GT(rgb.Encode(bgr.data(), bgr.size(), o.data(), pts, key), 0);
  EXPECT_EQ(-1, rgb.Encode(nullptr, 10, o.data(), pts, key));
  EXPECT_FALSE(X264Encode::Version().empty());
}

TEST(PixelConvert, WhiteAndGrey) {
  std::vector<uint8_t> white(4 * 2 * 3, 255), out(4 * 2 + 2 * 2);
  RGBtoYUV420P(white.data(), out.data(), 4, 2, 3, false);
  // White gives luma 255 rather than 235, so the conversion is full range; equal colour channels
  // leave chroma at 128.
  EXPECT_EQ((std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 128, 128, 128, 128}), out);
  // Odd sizes stay inside w*h + 2*ceil(w/2)*ceil(h/2).
  std::vector<uint8_t> odd_src(3 * 3 * 4, 100), odd(9 + 2 * 4);
  RGBtoYUV420P(odd_src.data(), odd.data(), 3, 3, 4, true);
  std::vector<uint8_t> rgb(9 * 3);
  YUV420PtoRGB(odd.data(), rgb.data(), 3, 3, false);
  // The tolerance of 5 allows for rounding on the way to YUV and back.
  for (uint8_t c : rgb) EXPECT_NEAR(100, c, 5);
}

TEST(AacCodec, EncodeThenFaadKeepsTheTone) {
  const struct { int rate, channels, bytes_per_frame; } cases[] = {{16000, 1, 2048}, {44100, 2, 4096}};
  for (const auto& c : cases) {
    auto frames = EncodeTone(c.rate, c.channels, 2.0);
    // Two seconds at 16000 Hz are 32000 samples, which fill 31 whole frames; at 44100 Hz they fill
    // 86.
    ASSERT_GE(frames.size(), 30u);
    int rate = 0, ch = 0, profile = 0;
    ASSERT_TRUE(parseAdtsHeader(frames[0].data(), frames[0].size(), &rate, &ch, &profile));
    EXPECT_EQ(c.rate, rate);
    EXPECT_EQ(c.channels, ch);
    EXPECT_EQ(2, profile);
    EXPECT_EQ(0, frames[0][1] & 0x08) << "ID bit 0 (MPEG-4)";

    // Raw frames after a sequence header, as the player gets them from FLV.
    CAACDecoder* dec = CAACDecoder::CreateDecoder();
    // Raw frames carry no header, so the decoder needs this two-byte config before the first of
    // them.
    char asc[2];
    genAacDecInfo(asc, c.rate, c.channels, 2);
    ASSERT_TRUE(dec->StartDecode2(reinterpret_cast<uint8_t*>(asc), 2));
    tWAVEFORMATEX fmt;
    ASSERT_TRUE(dec->GetOutputBufferFormat(fmt));
    // The rate stays 0 until a frame has been decoded; the same query after the loop gives the
    // real one.
    EXPECT_EQ(0u, fmt.nSamplesPerSec);
    std::vector<short> pcm;
    for (auto& f : frames) {
      // Skips the seven-byte ADTS header.
      ASSERT_TRUE(dec->DecodeBuffer(f.data() + 7, f.size() - 7));
      int n = 0;
      uint8_t* out = dec->GetOutput(n);
      // A frame may decode without yielding samples, so an empty output is accepted.
      if (n > 0) {
        EXPECT_EQ(c.bytes_per_frame, n);
        pcm.insert(pcm.end(), reinterpret_cast<short*>(out), reinterpret_cast<short*>(out + n));
      }
    }
    ASSERT_TRUE(dec->GetOutputBufferFormat(fmt));
    EXPECT_EQ(static_cast<uint32_t>(c.rate), fmt.nSamplesPerSec);
    EXPECT_EQ(c.channels, fmt.nChannels);
    EXPECT_NEAR(440, Frequency(pcm, c.rate, c.channels), 5);
    double energy = 0;
    for (short s : pcm) energy += static_cast<double>(s) * s;
    // A sine with a peak of 10000 has an RMS of about 7071; 4000 leaves room for losses in the
    // codec.
    EXPECT_GT(sqrt(energy / pcm.size()), 4000) << "the tone keeps its level";
    EXPECT_FALSE(dec->DecodeBuffer(frames[0].data(), 0));
    CAACDecoder::DeleteDecoder(dec);

    // ADTS start, and ffprobe agrees on the stream.
    dec = CAACDecoder::CreateDecoder();
    EXPECT_TRUE(dec->StartDecode(frames[1].data(), frames[1].size()));
    CAACDecoder::DeleteDecoder(dec);
    std::vector<uint8_t> adts;
    for (auto& f : frames) adts.insert(adts.end(), f.begin(), f.end());
    std::string path = TempDir() + "/tone.aac";
    ASSERT_TRUE(fixtures::WriteAll(path, adts));
    EXPECT_EQ("aac," + std::to_string(c.rate) + "," + std::to_string(c.channels) + "\n",
              RunOutput("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                        "-of csv=p=0 " + path));
  }
}

TEST(AacCodec, EncoderRefusals) {
  IAACEncoder* enc = IAACEncoder::CreateEncoder();
  int bytes = 0;
  AACENCODEPARAM bad_bits = {2, 2, 32000, 1, 16000, 100, 1, 24};
  EXPECT_FALSE(enc->Initialize(bad_bits, bytes));
  // 17000 Hz is not an AAC rate. After both refusals the same encoder must still accept valid
  // settings.
  AACENCODEPARAM bad_rate = {2, 2, 32000, 1, 17000, 100, 1, 16};
  EXPECT_FALSE(enc->Initialize(bad_rate, bytes));
  AACENCODEPARAM ok = {2, 2, 32000, 1, 16000, 100, 1, 16};
  ASSERT_TRUE(enc->Initialize(ok, bytes));
  std::vector<uint8_t> pcm(bytes + 2);
  // A mono frame is 2048 bytes; 2050 and 2046 are both refused, so the caller has to supply exact
  // frames.
  EXPECT_FALSE(enc->EncodeBuffer(pcm.data(), bytes + 2));
  EXPECT_FALSE(enc->EncodeBuffer(pcm.data(), bytes - 2));
  IAACEncoder::DeleteEncoder(enc);
}

TEST(AacCodec, BufferedEncoderDeliversEveryFrame) {
  struct Sink {
    int frames = 0;
    int samples = 0;
  } sink;
  CAACEncoder* enc = CAACEncoder::CreateEncoder();
  tWAVEFORMATEX in;
  AACENCODEPARAM param = {2, 2, 64000, 2, 48000, 100, 1, 16};
  param.SetFormat(in);
  // Two channels of 16 bits make 4 bytes per sample frame, and 48000 * 4 = 192000 bytes per
  // second.
  EXPECT_EQ(4, in.nBlockAlign);
  EXPECT_EQ(192000u, in.nAvgBytesPerSec);
  ASSERT_TRUE(enc->SetInputFormat(in));
  ASSERT_TRUE(enc->SetOutpurForamt(param));
  EXPECT_FALSE(enc->SetCallback(nullptr, nullptr));
  // A lambda without captures can become a plain function pointer, so sink arrives through the
  // user pointer and must outlive the encoding.
  ASSERT_TRUE(enc->SetCallback([](uint8_t* data, int bytes, int samples, void* user) {
    auto* s = static_cast<Sink*>(user);
    EXPECT_EQ(0xFF, data[0]);
    EXPECT_GT(bytes, 7);
    ++s->frames;
    s->samples += samples;
  }, &sink));
  ASSERT_TRUE(enc->Start());
  std::vector<short> pcm = Tone(48000, 2, 1.0);  // 48000 frames = 46.875 AAC frames
  const uint8_t* p = reinterpret_cast<const uint8_t*>(pcm.data());
  size_t total = pcm.size() * 2;
  for (size_t pos = 0; pos < total;) {
    // The pieces alternate between 1000 and 2000 bytes, less than the 4096 of one frame, so the
    // encoder has to gather input across calls.
    size_t n = std::min<size_t>(1000 + pos % 3000, total - pos);
    ASSERT_TRUE(enc->EncodeBuffer(p + pos, static_cast<int>(n)));
    pos += n;
  }
  EXPECT_FALSE(enc->EncodeBuffer(nullptr, 10));
  // 46 frames are full; the remaining 0.875 needs Stop to come out as the 47th, so the count is
  // checked after it.
  ASSERT_TRUE(enc->Stop());
  EXPECT_EQ(47, sink.frames);
  CAACEncoder::DeleteEncoder(enc);

  tWAVEFORMATEX f16, f32, f24;
  f16.wBitsPerSample = 16;
  f32.wBitsPerSample = 32;
  f24.wBitsPerSample = 24;
  const uint8_t s16[4] = {0x34, 0x12, 0xCD, 0xAB};
  uint8_t* out = nullptr;
  int out_len = 0;
  // The sample moves to the upper half: 0x1234 becomes 0x12340000, stored low byte first as 00 00
  // 34 12.
  ASSERT_TRUE(Requantitize(f16, s16, 4, f32, &out, &out_len));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0x34, 0x12, 0, 0, 0xCD, 0xAB}), std::vector<uint8_t>(out, out + out_len));
  // The result is allocated for the caller, who frees it with delete[] before the next call
  // overwrites out.
  delete[] out;
  const uint8_t s24[3] = {0x56, 0x34, 0x12};
  // Going down to 16 bits drops the lowest byte: 0x123456 becomes 0x1234.
  ASSERT_TRUE(Requantitize(f24, s24, 3, f16, &out, &out_len));
  EXPECT_EQ((std::vector<uint8_t>{0x34, 0x12}), std::vector<uint8_t>(out, out + out_len));
  delete[] out;
}
