/*
 * Exercises a voice engine end to end by feeding microphone blocks and pulling speaker blocks by
 * hand through a test audio device. Sound enters as tones or noise, passes through a channel by
 * RTP or raw PCM, and is judged by dominant frequency, RMS or peak, so small codec differences do
 * not matter. Fixture tests share the engine's sub-interfaces and the device, while the last two
 * build their own engine to check lifetime and codec offers. A channel has to exist before it is
 * configured, and sinks, transports and streams on the stack are detached before they go out of
 * scope.
 */
#include <strings.h>

#include <memory>

#include "tests/webrtc/voice_engine/voice_engine_test_base.h"
#include "webrtc/media/engine/webrtcvoiceengine.h"

namespace voice_test {
namespace {

// A tone through encode, RTP over an external transport, jitter buffer, decode and the mixer.
TEST_F(VoiceEngineTest, ChannelLoopCarriesToneForEachCodec) {
  // A fresh channel per codec keeps one codec's jitter buffer, statistics and levels out of the
  // next run.
  for (const char* name : {"opus", "PCMA", "mp3"}) {
    SCOPED_TRACE(name);
    int ch = base_->CreateChannel();
    ASSERT_GE(ch, 0);
    LoopbackTransport transport(network_, ch);
    ASSERT_EQ(0, network_->RegisterExternalTransport(ch, transport));
    webrtc::CodecInst codec = Codec(name);
    // The generated tone is mono, so the channel count is forced to one whatever the codec entry
    // says.
    codec.channels = 1;
    ASSERT_EQ(0, codec_->SetSendCodec(ch, codec));
    ASSERT_EQ(0, base_->StartReceive(ch));
    ASSERT_EQ(0, base_->StartPlayout(ch));
    ASSERT_EQ(0, base_->StartSend(ch));
    EXPECT_TRUE(adm_->Playing());
    EXPECT_TRUE(adm_->Recording());
    std::vector<int16_t> out = Step(250, Tone(440, 48000, 48000 * 3));
    // Measuring the last 48000 samples, one second at 48 kHz, keeps codec start-up and jitter
    // buffer filling out of the result.
    std::vector<int16_t> tail = Tail(out, 48000);
    EXPECT_NEAR(440, DominantFrequency(tail, 48000, 100, 2000), 10);
    EXPECT_GT(Rms(tail), 3000);
    unsigned level = 0;
    ASSERT_EQ(0, volume_->GetSpeechOutputLevel(ch, level));
    EXPECT_GE(level, 5u);
    webrtc::CodecInst rec;
    ASSERT_EQ(0, codec_->GetRecCodec(ch, rec));
    EXPECT_EQ(0, strcasecmp(name, rec.plname));
    webrtc::CallStatistics stats;
    ASSERT_EQ(0, rtp_->GetRTPStatistics(ch, stats));
    // The loop is lossless, so the receiver has to count exactly the packets the transport saw.
    EXPECT_EQ(static_cast<uint32_t>(transport.packets), stats.packets_received);
    // The hip decoder needs a frame or two before its first output; those count as errors.
    EXPECT_LE(stats.decode_errors, strcasecmp(name, "mp3") == 0 ? 5u : 0u);
    // Sending stops before the transport is deregistered, and the transport is deregistered before
    // it leaves scope at the end of the loop body.
    EXPECT_EQ(0, base_->StopSend(ch));
    EXPECT_EQ(0, base_->StopPlayout(ch));
    EXPECT_EQ(0, network_->DeRegisterExternalTransport(ch));
    EXPECT_EQ(0, base_->DeleteChannel(ch));
    // With its sole channel gone, the engine must have stopped the device in both directions.
    EXPECT_FALSE(adm_->Playing());
    EXPECT_FALSE(adm_->Recording());
  }
}

class PcmSink : public webrtc::VoEPcmSink {
 public:
  void OnPcmData(int, const int16_t* samples, size_t frames, int rate, size_t channels) override {
    rate_ = rate;
    channels_ = channels;
    // The frame count is per channel: 80 frames append 80 samples in mono but 160 in stereo.
    pcm.insert(pcm.end(), samples, samples + frames * channels);
  }
  std::vector<int16_t> pcm;
  int rate_ = 0;
  size_t channels_ = 0;
};

// Covers the two ways round RTP: PCM handed in is played out, and microphone audio reaches a sink
// with no transport registered. The different tones, 1000 Hz and 300 Hz, show that the directions
// do not mix.
TEST_F(VoiceEngineTest, PcmDoorsOnBothSides) {
  int ch = base_->CreateChannel();
  PcmSink sink;
  ASSERT_EQ(0, network_->RegisterPcmSendSink(ch, &sink));
  webrtc::CodecInst pcmu = Codec("PCMU");
  ASSERT_EQ(0, codec_->SetSendCodec(ch, pcmu));
  ASSERT_EQ(0, base_->StartSend(ch));
  ASSERT_EQ(0, base_->StartPlayout(ch));
  // Remote audio fed as 16 kHz PCM in 20 ms pieces, interleaved with the device's blocks.
  std::vector<int16_t> remote = Tone(1000, 16000, 16000);
  std::vector<int16_t> mic = Tone(300, 48000, 48000);
  std::vector<int16_t> out;
  // One hundred 10 ms blocks use up both one-second tones exactly. The last remote piece starts at
  // 160 * 98 = 15680 and its 320 samples end at 16000.
  for (size_t b = 0; b < 100; ++b) {
    if (b % 2 == 0) {
      ASSERT_EQ(0, network_->ReceivedPCMData(ch, &remote[160 * b], 320, 16000, 1));
    }
    adm_->Capture(&mic[480 * b], 48000, 1);
    std::vector<int16_t> r = adm_->Render(48000, 1);
    out.insert(out.end(), r.begin(), r.end());
  }
  EXPECT_NEAR(1000, DominantFrequency(Tail(out, 24000), 48000, 100, 3000), 10);
  // The sink gets audio at the 8 kHz rate of PCMU, although the microphone delivers 48 kHz.
  EXPECT_EQ(8000, sink.rate_);
  EXPECT_EQ(1u, sink.channels_);
  EXPECT_NEAR(300, DominantFrequency(Tail(sink.pcm, 4000), 8000, 100, 3000), 10);
  // Bad PCM is refused, not played.
  EXPECT_EQ(-1, network_->ReceivedPCMData(ch, remote.data(), 320, 4000, 1));
  // The refused calls differ from an accepted one in a single argument: the rate, the channel
  // count or the pointer.
  EXPECT_EQ(-1, network_->ReceivedPCMData(ch, remote.data(), 320, 16000, 3));
  EXPECT_EQ(-1, network_->ReceivedPCMData(ch, nullptr, 320, 16000, 1));
  // The sink lives on this test's stack, while the engine belongs to the fixture and outlasts it.
  network_->RegisterPcmSendSink(ch, nullptr);
}

TEST_F(VoiceEngineTest, MalformedRtpIsDroppedAndUnknownChannelsFail) {
  int ch = base_->CreateChannel();
  ASSERT_EQ(0, base_->StartPlayout(ch));
  // An RTP header has 12 fixed bytes, so 8 bytes cannot hold one even with a valid version in the
  // first byte.
  const uint8_t short_packet[8] = {0x80, 0, 0, 1};
  EXPECT_EQ(-1, network_->ReceivedRTPPacket(ch, short_packet, sizeof(short_packet)));
  // Fifteen CSRCs of 4 bytes would need 12 + 60 = 72 bytes.
  uint8_t csrc_overrun[14] = {0x8F, 0, 0, 1};  // claims 15 CSRCs in 14 bytes
  EXPECT_EQ(-1, network_->ReceivedRTPPacket(ch, csrc_overrun, sizeof(csrc_overrun)));
  // 0xA0 is version 2 with the padding bit set, which makes the last byte the padding length. 200
  // is more than the whole packet.
  uint8_t bad_padding[16] = {0xA0, 0, 0, 1};
  bad_padding[15] = 200;
  EXPECT_EQ(-1, network_->ReceivedRTPPacket(ch, bad_padding, sizeof(bad_padding)));
  EXPECT_EQ(-1, network_->ReceivedRTPPacket(ch + 10, short_packet, sizeof(short_packet)));
  EXPECT_EQ(VE_CHANNEL_NOT_VALID, base_->LastError());
  EXPECT_EQ(-1, base_->StartSend(ch + 10));
  std::vector<int16_t> out = Step(10);
  EXPECT_EQ(0, Peak(out));
}

TEST_F(VoiceEngineTest, OutputScalingAndLevelsOnRealOutput) {
  int ch = base_->CreateChannel();
  ASSERT_EQ(0, base_->StartPlayout(ch));
  // 500 Hz at 48 kHz repeats every 96 samples, so the 24000 samples of one run are 250 full
  // periods and the next run can restart the tone without a jump.
  std::vector<int16_t> remote = Tone(500, 48000, 48000 * 2, 8000);
  auto play = [&](float scaling) {
    EXPECT_EQ(0, volume_->SetChannelOutputVolumeScaling(ch, scaling));
    std::vector<int16_t> out;
    for (size_t b = 0; b < 50; ++b) {
      network_->ReceivedPCMData(ch, &remote[480 * b], 480, 48000, 1);
      std::vector<int16_t> r = adm_->Render(48000, 1);
      out.insert(out.end(), r.begin(), r.end());
    }
    // The last 9600 samples are 20 of the 50 blocks, late enough that audio from the previous
    // scaling has drained.
    return Rms(Tail(out, 9600));
  };
  const double unity = play(1.0f);
  // A sine's RMS is its peak over the square root of two, here about 5657.
  EXPECT_NEAR(8000 / sqrt(2.0), unity, 200);
  EXPECT_NEAR(unity / 2, play(0.5f), unity * 0.03);
  // Tripling gives a peak near 24000, still below 32767, so clipping does not distort the ratio.
  EXPECT_NEAR(unity * 3, play(3.0f), unity * 0.03);
  EXPECT_EQ(0, play(0.0f));
  // A refused factor must leave the old one in place, which is the 0.0 set by the last run.
  EXPECT_EQ(-1, volume_->SetChannelOutputVolumeScaling(ch, 10.5f));
  float scaling = 0;
  EXPECT_EQ(0, volume_->GetChannelOutputVolumeScaling(ch, scaling));
  EXPECT_EQ(0.0f, scaling);

  // Input level of a loud microphone, then its decay in silence.
  unsigned level = 0;
  Step(20, Tone(440, 48000, 48000, 30000));
  ASSERT_EQ(0, volume_->GetSpeechInputLevel(level));
  EXPECT_EQ(9u, level);
  ASSERT_EQ(0, volume_->GetSpeechInputLevelFullRange(level));
  EXPECT_GE(level, 29000u);
  Step(100);
  ASSERT_EQ(0, volume_->GetSpeechInputLevel(level));
  EXPECT_EQ(0u, level);
}

TEST_F(VoiceEngineTest, SpeakerAndMicrophoneVolumeMapToTheDeviceRange) {
  EXPECT_EQ(0, volume_->SetSpeakerVolume(255));
  // 65535 is 255 * 257, so the 0 to 255 scale maps onto the device range by a whole factor and 128
  // can be read back unchanged.
  EXPECT_EQ(65535u, adm_->speaker_volume());
  EXPECT_EQ(0, volume_->SetSpeakerVolume(128));
  unsigned v = 0;
  EXPECT_EQ(0, volume_->GetSpeakerVolume(v));
  EXPECT_EQ(128u, v);
  EXPECT_EQ(-1, volume_->SetSpeakerVolume(256));
  EXPECT_EQ(0, volume_->SetMicVolume(0));
  EXPECT_EQ(0, volume_->GetMicVolume(v));
  EXPECT_EQ(0u, v);
}

TEST_F(VoiceEngineTest, HardwareListsAndSelectsDevices) {
  int n = 0;
  EXPECT_EQ(0, hardware_->GetNumOfPlayoutDevices(n));
  EXPECT_EQ(2, n);
  char name[128] = {0}, guid[128] = {0};
  EXPECT_EQ(0, hardware_->GetPlayoutDeviceName(1, name, guid));
  EXPECT_STREQ("spk-1", guid);
  EXPECT_EQ(0, hardware_->SetPlayoutDevice(1));
  EXPECT_EQ(1, adm_->play_device());
  EXPECT_EQ(-1, hardware_->SetPlayoutDevice(5));
  EXPECT_EQ(-1, hardware_->GetRecordingDeviceName(-1, name, guid));
}

// The echo of a played signal in the microphone is cut down when echo cancellation is on.
TEST_F(VoiceEngineTest, EchoCancellationReducesPlayedSignalInCapture) {
  // Runs the same scenario with cancellation off or on and returns the RMS of what was recorded
  // from the microphone.
  auto echo_energy = [&](bool enable) {
    EXPECT_EQ(0, apm_->SetEcStatus(enable, webrtc::kEcAec));
    int ch = base_->CreateChannel();
    EXPECT_EQ(0, base_->StartPlayout(ch));
    CollectingStream mic;
    EXPECT_EQ(0, file_->StartRecordingMicrophone(&mic, nullptr));
    // Far end: noise-like speech stand-in; the microphone hears half of what is played.
    srand(7);
    // The 96000 samples fill 600 blocks of 160. The fixed seed gives both runs the same noise, so
    // their results can be compared.
    std::vector<int16_t> far(16000 * 6);
    for (size_t i = 0; i < far.size(); ++i) far[i] = static_cast<int16_t>((rand() % 16001) - 8000);
    for (size_t b = 0; b < 600; ++b) {
      network_->ReceivedPCMData(ch, &far[160 * b], 160, 16000, 1);
      // Rendering comes first because the captured block is made from the rendered one at half
      // strength.
      std::vector<int16_t> played = adm_->Render(16000, 1);
      for (int16_t& s : played) s = static_cast<int16_t>(s / 2);
      adm_->Capture(played.data(), 16000, 1);
    }
    file_->StopRecordingMicrophone();
    base_->DeleteChannel(ch);
    // Two of the six seconds are measured, which leaves the canceller four seconds to adapt.
    return Rms(Tail(mic.pcm, 16000 * 2));
  };
  const double without = echo_energy(false);
  const double with = echo_energy(true);
  // Makes sure there was an echo to remove; otherwise the ratio below would prove nothing.
  EXPECT_GT(without, 1000);
  EXPECT_LT(with, without / 2) << "without " << without << " with " << with;
}

TEST(VoiceEngineLifetime, CallsBeforeInitAndTakenInterfaces) {
  webrtc::VoiceEngine* engine = webrtc::VoiceEngine::Create();
  webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(engine);
  webrtc::VoEFile* file = webrtc::VoEFile::GetInterface(engine);
  EXPECT_EQ(-1, base->CreateChannel());
  EXPECT_EQ(VE_NOT_INITED, base->LastError());
  EXPECT_EQ(-1, file->StartPlayingFileLocally(0, static_cast<webrtc::InStream*>(nullptr),
                                              webrtc::kFileFormatPcm16kHzFile));
  EXPECT_EQ(VE_NOT_INITED, base->LastError());
  // Interfaces are counted for the engine as a whole: releasing the first leaves 1, releasing the
  // second leaves 0, and from then on deletion succeeds and nulls the caller's pointer.
  EXPECT_FALSE(webrtc::VoiceEngine::Delete(engine));  // interfaces still taken
  EXPECT_EQ(1, base->Release());
  EXPECT_EQ(0, file->Release());
  EXPECT_TRUE(webrtc::VoiceEngine::Delete(engine));
  EXPECT_EQ(nullptr, engine);
  EXPECT_EQ(nullptr, webrtc::VoEBase::GetInterface(nullptr));
}

TEST(MediaEngine, VoiceEngineAndCodecPreferences) {
  // Overrides nothing but start and stop, so the null below comes from the interface's own
  // default.
  struct NoVoice : cricket::MediaEngineInterface {
    bool Init() override { return true; }
    void Terminate() override {}
  } none;
  EXPECT_EQ(nullptr, none.GetVoiceEngine());

  ManualAudioDevice* adm = new ManualAudioDevice;
  cricket::WebRtcMediaEngine2 engine(adm);
  ASSERT_TRUE(engine.Init());
  ASSERT_NE(nullptr, engine.GetVoiceEngine());
  webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(engine.GetVoiceEngine());
  EXPECT_EQ(adm, base->audio_device_module());
  // The interface is given back before the engine is destroyed, since a taken one blocks deletion.
  base->Release();
  std::vector<std::string> offered;
  for (const webrtc::CodecInst& c : engine.voice().codecs())
    offered.push_back(std::string(c.plname) + "/" + std::to_string(c.plfreq) + "/" +
                      std::to_string(c.pltype));
  // Order counts as well as content, because the list expresses preference. Entries read
  // name/rate/payload type; 0 and 8 are the static RTP types of PCMU and PCMA, the others are
  // dynamic.
  EXPECT_EQ((std::vector<std::string>{"opus/48000/111", "mp3/32000/123", "PCMU/8000/0",
                                      "PCMA/8000/8", "L16/8000/107", "L16/16000/108",
                                      "L16/32000/109"}),
            offered);
}

}  // namespace
}  // namespace voice_test
