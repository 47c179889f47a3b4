/*
 * Provides the common ground for the voice engine tests: a fixture that owns an engine with its
 * interfaces and a hand-driven audio device, and helper objects to plug into it. Time passes only
 * when a test calls Step, which pushes microphone blocks into the device and collects what it
 * renders. The helpers stand at the engine's outer edges, where they return sent packets, keep
 * recorded samples or gather trace text. Tests hand them over by pointer or reference, so a helper
 * has to be detached before it is destroyed.
 */
#ifndef TESTS_WEBRTC_VOICE_ENGINE_VOICE_ENGINE_TEST_BASE_H_
#define TESTS_WEBRTC_VOICE_ENGINE_VOICE_ENGINE_TEST_BASE_H_

#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/fixtures/voice/audio_test_util.h"
#include "tests/fixtures/voice/manual_audio_device.h"
#include "webrtc/system_wrappers/include/trace.h"
#include "webrtc/voice_engine/include/voe_audio_processing.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_codec.h"
#include "webrtc/voice_engine/include/voe_errors.h"
#include "webrtc/voice_engine/include/voe_file.h"
#include "webrtc/voice_engine/include/voe_hardware.h"
#include "webrtc/voice_engine/include/voe_network.h"
#include "webrtc/voice_engine/include/voe_rtp_rtcp.h"
#include "webrtc/voice_engine/include/voe_volume_control.h"

namespace voice_test {

// Hands every RTP packet straight back to the channel that sent it.
class LoopbackTransport : public webrtc::Transport {
 public:
  LoopbackTransport(webrtc::VoENetwork* network, int channel)
      : network_(network), channel_(channel) {}
  // The packet is delivered inside the send call, on the sender's thread, with no delay, loss or
  // reordering. The receiver's 0 for success is turned into true. The packet is counted even if
  // the receiver refuses it.
  bool SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions&) override {
    ++packets;
    return network_->ReceivedRTPPacket(channel_, packet, length) == 0;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    return network_->ReceivedRTCPPacket(channel_, packet, length) == 0;
  }
  int packets = 0;

 private:
  // Not owned: the interface must stay valid for as long as the channel can send.
  webrtc::VoENetwork* network_;
  int channel_;
};

// Keeps every 16-bit sample written to it.
class CollectingStream : public webrtc::OutStream {
 public:
  // `len` is in bytes, so 320 bytes append 160 samples. Success is reported each time, so a
  // recording never ends because of this stream.
  bool Write(const void* buf, size_t len) override {
    const int16_t* s = static_cast<const int16_t*>(buf);
    pcm.insert(pcm.end(), s, s + len / 2);
    return true;
  }
  std::vector<int16_t> pcm;
};

// Collects the trace lines, to check the texts of refusals.
class TraceCollector : public webrtc::TraceCallback {
 public:
  // The trace callback is global to the process, so use one collector at a time; a second would
  // take over the first one's lines. The level filter is left at its new value when the collector
  // goes away.
  TraceCollector() {
    webrtc::Trace::SetLevelFilter(webrtc::kTraceAll);
    webrtc::Trace::SetTraceCallback(this);
  }
  ~TraceCollector() override { webrtc::Trace::SetTraceCallback(nullptr); }
  void Print(webrtc::TraceLevel, const char* message, int length) override {
    // Trace lines can come from the engine's threads while the test is searching, so both sides
    // take the lock.
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(message, static_cast<size_t>(length));
    text_ += "\n";
  }
  // Searches everything collected since construction, so a match says that the text appeared at
  // some point, not that the last call produced it.
  bool Contains(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu_);
    return text_.find(s) != std::string::npos;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// An engine over a ManualAudioDevice with every interface taken.
class VoiceEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = webrtc::VoiceEngine::Create();
    base_ = webrtc::VoEBase::GetInterface(engine_);
    file_ = webrtc::VoEFile::GetInterface(engine_);
    codec_ = webrtc::VoECodec::GetInterface(engine_);
    network_ = webrtc::VoENetwork::GetInterface(engine_);
    volume_ = webrtc::VoEVolumeControl::GetInterface(engine_);
    apm_ = webrtc::VoEAudioProcessing::GetInterface(engine_);
    hardware_ = webrtc::VoEHardware::GetInterface(engine_);
    rtp_ = webrtc::VoERTP_RTCP::GetInterface(engine_);
    adm_ = new ManualAudioDevice;
    // The fixture holds its own reference, so the device outlives the engine's use of it and is
    // let go last in TearDown.
    adm_->AddRef();
    ASSERT_EQ(0, base_->Init(adm_));
  }

  void TearDown() override {
    // Terminate needs base_, so it comes before the releases. Every interface taken in SetUp is
    // given back before Delete, which is expected to succeed only then; an interface added to
    // SetUp needs its Release here too.
    base_->Terminate();
    base_->Release();
    file_->Release();
    codec_->Release();
    network_->Release();
    volume_->Release();
    apm_->Release();
    hardware_->Release();
    rtp_->Release();
    EXPECT_TRUE(webrtc::VoiceEngine::Delete(engine_));
    adm_->Release();
  }

  // Runs blocks of 10 ms: the capture gets the next block of `mic` (silence past its end),
  // the render output is appended to the result.
  std::vector<int16_t> Step(size_t blocks, const std::vector<int16_t>& mic = {}, int rate = 48000,
                           size_t channels = 1) {
    std::vector<int16_t> out;
    // Samples per block over all channels: 480 for 48000 mono, 882 for 44100 stereo.
    const size_t per = static_cast<size_t>(rate / 100) * channels;
    std::vector<int16_t> block(per);
    for (size_t b = 0; b < blocks; ++b) {
      // With 500 microphone samples at 48000 mono, the second block gets the last 20 and then 460
      // zeros.
      for (size_t i = 0; i < per; ++i) block[i] = b * per + i < mic.size() ? mic[b * per + i] : 0;
      // Capture goes before Render in each block, so sound looped back during a capture can
      // already be heard in the same step.
      adm_->Capture(block.data(), rate, channels);
      std::vector<int16_t> r = adm_->Render(rate, channels);
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  }

  static std::vector<int16_t> Tail(const std::vector<int16_t>& v, size_t n) {
    // Asking for more samples than there are returns them all, so the start never falls before the
    // beginning.
    return std::vector<int16_t>(v.end() - static_cast<long>(n < v.size() ? n : v.size()), v.end());
  }

  // Finds a codec by name, ignoring case; a rate of 0 accepts the first entry with that name. If
  // none matches, the test is marked as failed but goes on with the last entry read.
  webrtc::CodecInst Codec(const char* name, int rate = 0) {
    webrtc::CodecInst c;
    for (int i = 0; i < codec_->NumOfCodecs(); ++i) {
      codec_->GetCodec(i, c);
      if (strcasecmp(c.plname, name) == 0 && (rate == 0 || c.plfreq == rate)) return c;
    }
    ADD_FAILURE() << "no codec " << name;
    return c;
  }

  webrtc::VoiceEngine* engine_ = nullptr;
  webrtc::VoEBase* base_ = nullptr;
  webrtc::VoEFile* file_ = nullptr;
  webrtc::VoECodec* codec_ = nullptr;
  webrtc::VoENetwork* network_ = nullptr;
  webrtc::VoEVolumeControl* volume_ = nullptr;
  webrtc::VoEAudioProcessing* apm_ = nullptr;
  webrtc::VoEHardware* hardware_ = nullptr;
  webrtc::VoERTP_RTCP* rtp_ = nullptr;
  ManualAudioDevice* adm_ = nullptr;
};

}  // namespace voice_test

#endif  // TESTS_WEBRTC_VOICE_ENGINE_VOICE_ENGINE_TEST_BASE_H_
