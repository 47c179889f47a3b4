/*
 * Takes audio and video through the coding module, the AVI wrapper and the AVI screen recorder,
 * and judges the results from their output rather than from their internals. Encoded packets are
 * decoded again and their dominant frequency is measured. Written files are closed or stopped
 * first, then read back by ffprobe and, for the wrapper, by a second instance. The recorder tests
 * depend on order: Start, then SetAudio, then frames and microphone blocks from two threads, then
 * Stop. Several refusals are told apart by their log text, because the return value is -1 for each
 * of them.
 */
#include "zelvo_rtc/avi_wrapper.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/voice_engine/voice_engine_test_base.h"
#include "tests/zelvo_rtc/recorders/recorder_test_util.h"
#include "webrtc/common_audio/g711.h"
#include "webrtc/modules/audio_coding/include/audio_coding_module.h"
#include "webrtc/base/thread.h"
#include "webrtc/modules/include/module_common_types.h"

namespace {

using recorder_test::Capture;
using recorder_test::LogLines;
using recorder_test::MakeFrame;
using recorder_test::Probe;
using recorder_test::ProbeFile;
using recorder_test::TempPath;


webrtc::CodecInst L16(int rate) {
  webrtc::CodecInst c;
  // strncpy fills the rest of the copied range with zeros, so a short name such as this one is
  // terminated. Only name, rate and channel count are set here; the other fields stay as CodecInst
  // was constructed.
  strncpy(c.plname, "L16", sizeof(c.plname) - 1);
  c.plfreq = rate;
  c.channels = 1;
  return c;
}

webrtc::VideoCodec Video(webrtc::VideoCodecType type, int w, int h, int fps) {
  webrtc::VideoCodec c;
  // Everything not set below is zero, including the codec-specific settings. The casts narrow
  // silently: a frame rate above 255 would wrap.
  memset(&c, 0, sizeof(c));
  c.codecType = type;
  c.width = static_cast<unsigned short>(w);
  c.height = static_cast<unsigned short>(h);
  c.maxFramerate = static_cast<unsigned char>(fps);
  return c;
}

// Collects the packets of an audio coding module.
class PacketSink : public webrtc::AudioPacketizationCallback {
 public:
  // Files one entry in each of the four vectors per packet, so an index means the same packet in
  // all of them. The bytes are copied, which lets a test decode them after the encoding is over.
  // Returning 0 reports success to the module.
  int32_t SendData(webrtc::FrameType type, uint8_t payload_type, uint32_t timestamp,
                   const uint8_t* data, size_t len, const webrtc::RTPFragmentationHeader*) override {
    types.push_back(type);
    payload_types.push_back(payload_type);
    timestamps.push_back(timestamp);
    packets.emplace_back(data, data + len);
    return 0;
  }
  std::vector<webrtc::FrameType> types;
  std::vector<uint8_t> payload_types;
  std::vector<uint32_t> timestamps;
  std::vector<std::vector<uint8_t>> packets;
};

TEST(AudioCodingModuleTest, PcmaFromSixteenKilohertzBlocks) {
  webrtc::CodecInst pcma;
  // The lookup ignores case and gives back the table's own spelling. Name and rate must both
  // match: the same codec at 16000 Hz is refused below, and the failed lookup leaves pltype at -1.
  ASSERT_EQ(0, webrtc::AudioCodingModule::Codec("pcma", &pcma, 8000, 1));
  EXPECT_STREQ("PCMA", pcma.plname);
  EXPECT_EQ(8, pcma.pltype);
  webrtc::CodecInst none;
  EXPECT_EQ(-1, webrtc::AudioCodingModule::Codec("PCMA", &none, 16000, 1));
  EXPECT_EQ(-1, none.pltype);
  EXPECT_EQ(-1, webrtc::AudioCodingModule::Codec("nope", &none, 8000, 1));
  EXPECT_GT(webrtc::AudioCodingModule::NumberOfCodecs(), 3);

  std::unique_ptr<webrtc::AudioCodingModule> acm(webrtc::AudioCodingModule::Create(1));
  webrtc::AudioFrame frame;
  frame.UpdateFrame(-1, 0, nullptr, 160, 16000, webrtc::AudioFrame::kNormalSpeech,
                    webrtc::AudioFrame::kVadUnknown, 1);
  EXPECT_EQ(-1, acm->Add10MsData(frame)) << "no send codec yet";
  ASSERT_EQ(0, acm->RegisterSendCodec(pcma));
  PacketSink sink;
  acm->RegisterTransportCallback(&sink);
  webrtc::AudioFrame half;
  // 80 samples at 16000 Hz last 5 ms, while the module takes exactly 10 ms, which is 160 samples
  // at this rate.
  half.UpdateFrame(-1, 0, nullptr, 80, 16000, webrtc::AudioFrame::kNormalSpeech,
                   webrtc::AudioFrame::kVadUnknown, 1);
  EXPECT_EQ(-1, acm->Add10MsData(half)) << "5 ms is not a block";
  const std::vector<int16_t> tone = voice_test::Tone(500, 16000, 16000, 10000);
  for (int i = 0; i < 100; ++i) {
    // The tone has 16000 samples, so 100 steps of 160 use up exactly one second without running
    // past its end.
    frame.UpdateFrame(-1, 0, tone.data() + i * 160, 160, 16000, webrtc::AudioFrame::kNormalSpeech,
                      webrtc::AudioFrame::kVadUnknown, 1);
    ASSERT_EQ(0, acm->Add10MsData(frame));
  }
  // 20 ms packets of 160 A-law bytes, stamped in 8 kHz samples.
  ASSERT_EQ(50u, sink.packets.size());
  // The input is 16 kHz but PCMA runs at 8 kHz: 20 ms is 160 samples of one byte each. The
  // timestamps count the same 8 kHz samples, so they also advance by 160, not by the 320 input
  // samples.
  EXPECT_EQ(160u, sink.packets[0].size());
  EXPECT_EQ(8, sink.payload_types[0]);
  EXPECT_EQ(webrtc::kAudioFrameSpeech, sink.types[0]);
  EXPECT_EQ(160u, sink.timestamps[1] - sink.timestamps[0]);
  std::vector<int16_t> decoded;
  for (const auto& p : sink.packets)
    for (uint8_t b : p) decoded.push_back(webrtc::ALawToLinear(b));
  // The first 800 samples, 100 ms at 8 kHz, are left out so the start of the signal does not
  // affect the measurement. A wrong resampling ratio would move the 500 Hz peak: samples passed on
  // at 16 kHz and read as 8 kHz would give 250 Hz.
  EXPECT_NEAR(500, voice_test::DominantFrequency(
                       std::vector<int16_t>(decoded.begin() + 800, decoded.end()), 8000, 100, 2000),
              6);
}

// One wrapper is initialised again and again, so each successful call must replace the codec the
// previous one chose. The last argument is the format tag: 1 is PCM, 6 A-law and 7 mu-law.
TEST(AviWrapperTest, WavCodecsOfTheFormatTags) {
  voice_test::TraceCollector trace;
  webrtc::AviWrapper avi;
  ASSERT_EQ(0, avi.InitWavCodec(44100, 1, 16, 1));
  EXPECT_STREQ("L16", avi.audio_codec_inst().plname);
  // 44100 Hz is mapped to 44000, which makes a 10 ms packet a whole 440 samples. At 16000 Hz the
  // packet is 20 ms, 320 samples, and the rate is 16000 * 16 = 256000 bits per second.
  EXPECT_EQ(44000, avi.audio_codec_inst().plfreq);
  EXPECT_EQ(440, avi.audio_codec_inst().pacsize);
  ASSERT_EQ(0, avi.InitWavCodec(16000, 1, 16, 1));
  EXPECT_EQ(320, avi.audio_codec_inst().pacsize);
  EXPECT_EQ(256000, avi.audio_codec_inst().rate);
  ASSERT_EQ(0, avi.InitWavCodec(8000, 1, 8, 6));
  EXPECT_STREQ("PCMA", avi.audio_codec_inst().plname);
  EXPECT_EQ(8, avi.audio_codec_inst().pltype);
  EXPECT_EQ(80, avi.audio_codec_inst().pacsize);
  ASSERT_EQ(0, avi.InitWavCodec(8000, 1, 8, 7));
  EXPECT_STREQ("PCMU", avi.audio_codec_inst().plname);
  EXPECT_EQ(0, avi.audio_codec_inst().pltype);
  ASSERT_EQ(0, avi.InitWavCodec(16000, 1, 16, 101));
  EXPECT_STREQ("G722", avi.audio_codec_inst().plname);
  EXPECT_EQ(320, avi.audio_codec_inst().pacsize);
  // The two refusals are kept apart: here the tag is known and the frequency is not, while the
  // next call has a known frequency and an unknown tag. The log text shows which check refused.
  EXPECT_EQ(-1, avi.InitWavCodec(12000, 1, 16, 1));
  EXPECT_TRUE(trace.Contains("Unsupported PCM frequency!"));
  EXPECT_EQ(-1, avi.InitWavCodec(8000, 1, 16, 2));
  EXPECT_TRUE(trace.Contains("unknown WAV format TAG!"));
}

TEST(AviWrapperTest, WritingRefusalsAndTheStreamHeaders) {
  voice_test::TraceCollector trace;
  webrtc::AviWrapper avi;
  // Writing before InitAviWriting and asking for the video codec before InitAviReading must both
  // fail with an error instead of touching a file that is not open.
  EXPECT_EQ(-1, avi.WriteAviVideoData(reinterpret_cast<const int8_t*>("x"), 1));
  EXPECT_TRUE(trace.Contains("AVI file not initialized"));
  webrtc::VideoCodec codec;
  EXPECT_EQ(-1, avi.VideoCodecInst(codec));
  EXPECT_TRUE(trace.Contains("CodecInst: not currently reading audio file!"));
  EXPECT_TRUE(trace.Contains("AviWrapper::CodecInst(codecInst= 0x"));
  const std::string path = TempPath("l16.avi");
  EXPECT_EQ(-1, avi.InitAviWriting(path.c_str(), L16(16000),
                                   Video(webrtc::kVideoCodecH264, 320, 240, 15), false));
  EXPECT_TRUE(trace.Contains("InitAviWriting() Codec not supported"));
  webrtc::CodecInst opus = L16(48000);
  // Only the name changes, and the video codec is one the recorder below uses, so the call tests
  // the refusal of the audio side.
  strcpy(opus.plname, "opus");
  EXPECT_EQ(-1, avi.InitAviWriting(path.c_str(), opus,
                                   Video(webrtc::kVideoCodecVP8, 320, 240, 15), false));
  EXPECT_EQ(-1, avi.InitAviWriting("/nonexistent-dir/a.avi", L16(16000),
                                   Video(webrtc::kVideoCodecVP8, 320, 240, 15), false));

  // The same wrapper and the same path are used after three failed calls, so a refused
  // InitAviWriting must not leave the wrapper looking open.
  ASSERT_EQ(0, avi.InitAviWriting(path.c_str(), L16(16000),
                                  Video(webrtc::kVideoCodecI420, 320, 240, 15), false));
  // An I420 picture has a full-size luma plane and two quarter-size chroma planes: 320 * 240 * 3 /
  // 2 = 115200 bytes. The audio block is 320 bytes, which is 160 16-bit samples or 10 ms at 16
  // kHz.
  std::vector<int8_t> picture(320 * 240 * 3 / 2, 60);
  std::vector<int8_t> audio(320, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(avi.WriteAviVideoData(picture.data(), picture.size(), i == 0), 0);
    EXPECT_GT(avi.WriteAviAudioData(audio.data(), audio.size()), 0);
  }
  EXPECT_EQ(0, avi.CloseAviFile());
  webrtc::AviFile reader;
  ASSERT_EQ(0, reader.Open(webrtc::AviFile::AVI_AUDIO, path.c_str(), false));
  webrtc::WAVEFORMATEX format;
  ASSERT_EQ(0, reader.GetAudioStreamInfo(format));
  EXPECT_EQ(1, format.wFormatTag);
  EXPECT_EQ(16000u, format.nSamplesPerSec);
  // Bytes per second follow from the other fields: 16000 samples * 2 bytes * 1 channel.
  EXPECT_EQ(32000u, format.nAvgBytesPerSec);
  reader.Close();
  Probe p = ProbeFile(path);
  EXPECT_EQ("rawvideo", p.video_codec);
  EXPECT_EQ(320, p.width);
  EXPECT_EQ("pcm_s16le", p.audio_codec);
  EXPECT_EQ(16000, p.sample_rate);
  EXPECT_EQ(3u, p.video.size());

  webrtc::AviWrapper back;
  ASSERT_EQ(0, back.InitAviReading(path.c_str(), false, false));
  ASSERT_EQ(0, back.VideoCodecInst(codec));
  EXPECT_EQ(webrtc::kVideoCodecI420, codec.codecType);
  EXPECT_EQ(320, codec.width);
  EXPECT_EQ(240, codec.height);
  EXPECT_EQ(15, codec.maxFramerate);
  EXPECT_STREQ("L16", back.audio_codec_inst().plname);
  std::vector<int8_t> buffer(picture.size());
  EXPECT_EQ(static_cast<int>(picture.size()), back.ReadAviVideoData(buffer.data(), buffer.size()));
  // The buffer still has room for a whole picture, so a result of 320 is the size of the stored
  // audio block and not the capacity passed in.
  EXPECT_EQ(320, back.ReadAviAudioData(buffer.data(), buffer.size()));
}

// Feeds a recorder frames and microphone blocks from two threads, as the capture and audio
// threads do.
class Feeder {
 public:
  // The recorder is borrowed, not owned, and must outlive Run.
  explicit Feeder(ScreenCapture* rec) : rec_(rec) {}
  // Sends `frames` pictures, switching to the second size halfway: with 20 frames, numbers 0 to 9
  // have the first size and 10 to 19 the second. A second_w of 0 keeps one size throughout.
  void Run(int frames, int w, int h, int second_w = 0, int second_h = 0) {
    std::thread audio([this, frames] {
      const std::vector<int16_t> tone = voice_test::Tone(440, 16000, 160 * 4000, 8000);
      // Five 10 ms blocks go with each 50 ms picture, so both threads last about equally long; 20
      // frames make 100 blocks, one second. The offset counts samples while the length given to
      // Write is in bytes: 160 samples are 320 bytes. The modulo wraps after 4000 blocks, where
      // the tone ends.
      for (int i = 0; i < frames * 5; ++i) {
        rec_->mic_stream().Write(tone.data() + (i % 4000) * 160, 320);
        rtc::Thread::SleepMs(10);
      }
    });
    for (int n = 0; n < frames; ++n) {
      const bool second = second_w && n >= frames / 2;
      rec_->OnFrame(*MakeFrame(second ? second_w : w, second ? second_h : h, n));
      rtc::Thread::SleepMs(50);
    }
    // Once Run returns no block is still being written, so the caller can stop or destroy the
    // recorder.
    audio.join();
  }

 private:
  ScreenCapture* rec_;
};

class Vp9Recorder : public ScreenCaptureAvi {
 public:
  // Changes the inherited codec settings during construction, before Start, so the first encoder
  // is already opened as VP9. Type and name are changed together.
  Vp9Recorder() : ScreenCaptureAvi(20, 81920) {
    video_codec_.codecType = webrtc::kVideoCodecVP9;
    strcpy(video_codec_.plName, "VP9");
  }
};

// The name is the codec ffprobe must report, and it also goes into the output path and the test's
// name, so the two cases do not share a file.
struct CodecCase {
  bool vp9;
  const char* ffprobe_name;
};

class AviRecorderTest : public ::testing::TestWithParam<CodecCase> {};

// Frames of two sizes and microphone audio: VP8 or VP9 with PCMA, complete once Stop returns,
// every frame and its key flags as ffprobe reads them.
TEST_P(AviRecorderTest, WritesVideoAndPcmaThatFfprobeReads) {
  LogLines log;
  const CodecCase c = GetParam();
  std::unique_ptr<ScreenCaptureAvi> rec(c.vp9 ? new Vp9Recorder()
                                              : new ScreenCaptureAvi(20, 81920));
  const std::string path = TempPath(std::string("rec-") + c.ffprobe_name + ".avi");
  ASSERT_EQ(0, rec->Start(path.c_str()));
  // Set after Start, so no voice-engine recording starts: the test feeds the stream itself.
  rec->SetAudio(ACM_MIC, nullptr);
  rec->mic_stream().set_owner(rec.get());
  Feeder(rec.get()).Run(20, 320, 240, 640, 480);
  EXPECT_TRUE(rec->Stop());
  EXPECT_TRUE(log.Has("InitEncode 320x240, return 0"));
  EXPECT_TRUE(log.Has("InitEncode 640x480, return 0"));
  EXPECT_TRUE(log.Has("StopWithPath " + path));

  // Read while the recorder still exists: Stop has completed the file.
  Probe p = ProbeFile(path);
  EXPECT_EQ(c.ffprobe_name, p.video_codec);
  EXPECT_EQ(320, p.width);
  EXPECT_EQ("pcm_alaw", p.audio_codec);
  EXPECT_EQ(8000, p.sample_rate);
  EXPECT_EQ(1, p.channels);
  // One packet for each frame fed: neither the change of size nor stopping may lose a picture.
  ASSERT_EQ(20u, p.video.size());
  EXPECT_TRUE(p.video[0].key);
  int keys = 0;
  for (const auto& packet : p.video) keys += packet.key ? 1 : 0;
  EXPECT_LT(keys, 5) << "only key frames are flagged";
  // Number 10 is the first picture of the second size, since the feeder switches at 20 / 2.
  EXPECT_TRUE(p.video[10].key) << "the encoder reopened for the new size starts with a key frame";
  EXPECT_EQ("20", Capture("ffprobe -v error -count_frames -select_streams v -show_entries "
                          "stream=nb_read_frames -of csv=p=0 '" + path + "'"))
      << "every picture decodes";
  std::vector<int16_t> pcm = recorder_test::DecodeAudio(path, 1);
  // Guards the iterators below, which reach sample 8000. The recording is decoded at 16 kHz
  // although it is stored at 8 kHz, so the measured part runs from 125 ms to 500 ms.
  ASSERT_GT(pcm.size(), 8000u);
  EXPECT_NEAR(440, voice_test::DominantFrequency(
                       std::vector<int16_t>(pcm.begin() + 2000, pcm.begin() + 8000), 16000, 200,
                       2000),
              8);
  rec.reset();
  EXPECT_EQ(p.video.size(), ProbeFile(path).video.size()) << "destruction changes nothing more";
}

INSTANTIATE_TEST_SUITE_P(Codecs, AviRecorderTest,
                         ::testing::Values(CodecCase{false, "vp8"}, CodecCase{true, "vp9"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, which the codec names satisfy.
                           return std::string(info.param.ffprobe_name);
                         });

// This plain test can share the fixture's name because the parameterised cases are registered
// under the prefix "Codecs/".
TEST(AviRecorderTest, StartFailuresAndAnUncreatableFile) {
  LogLines log;
  ScreenCaptureAvi rec(15, 81920);
  EXPECT_EQ(-1, rec.Start(""));
  EXPECT_TRUE(log.Has("path is error"));
  std::unique_ptr<ScreenCapture> made(ScreenCapture::NewInstance(15, 0));
  EXPECT_NE(nullptr, dynamic_cast<ScreenCaptureAvi*>(made.get()));

  // Start succeeds even though the directory does not exist, because the file is created only when
  // the first frame arrives. That is why the failure shows up in failed() and the log and not in
  // Start's result.
  ASSERT_EQ(0, rec.Start("/nonexistent-dir/a.avi"));
  rec.OnFrame(*MakeFrame(320, 240, 0));
  EXPECT_TRUE(rec.failed());
  EXPECT_TRUE(log.Has("unable to create AviFile /nonexistent-dir/a.avi, the recording fails"));
  // The count is taken after the first failure and compared after a second frame, so the test
  // shows that creation is not tried again, however many lines the first try logged.
  const int creates = log.Count("create AviFile ");
  rec.OnFrame(*MakeFrame(320, 240, 1));
  EXPECT_EQ(creates, log.Count("create AviFile ")) << "a failed recording takes no more frames";
  // Stop still returns true after a failed recording, so its result does not tell whether a file
  // was written; failed() does.
  EXPECT_TRUE(rec.Stop());
}

}  // namespace
