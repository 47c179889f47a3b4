// Prints two figures:
//  - encode plus decode of 60 s of 48 kHz speech through the codec table's Opus entry, against
//    the same libopus calls made directly (overhead ratio; goal at most 1.1);
//  - mixing 8 playing channels into playout for 60 s of audio, as times faster than real time.
// Speech comes from espeak-ng (resampled to 48 kHz by sox); without it, a tone sweep is used.
#include <benchmark/benchmark.h>
#include <opus.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/voice/audio_test_util.h"
#include "tests/fixtures/voice/manual_audio_device.h"
#include "webrtc/modules/audio_coding/acm2/rent_a_codec.h"
#include "webrtc/voice_engine/include/voe_base.h"
#include "webrtc/voice_engine/include/voe_network.h"

namespace {

const int kRate = 48000;
// 10 ms at 48 kHz, the step in which CodecTable and Mix feed their audio.
const size_t kBlock = 480;
const size_t kSeconds = 60;

// Returns exactly 60 s, 2,880,000 mono samples, whatever the source. Speech of 25 s is appended
// three times to make 75 s and then cut; longer speech is simply cut.
std::vector<int16_t> Speech() {
  std::string dir = voice_test::TempDir("bench");
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "The quick brown fox jumps over the lazy dog while the lesson goes on. ";
  std::vector<int16_t> pcm;
  if (voice_test::Shell("espeak-ng -w " + dir + "/s.wav \"" + text + "\"") &&
      voice_test::Shell("sox " + dir + "/s.wav -r 48000 -c 1 -b 16 -e signed -t raw " + dir +
                        "/s.raw")) {
    pcm = voice_test::ReadRaw(dir + "/s.raw");
  }
  voice_test::Shell("rm -rf " + dir);
  if (pcm.empty()) {
    fprintf(stderr, "espeak-ng or sox missing: using a tone sweep\n");
    // The factor behind 200 climbs from 0 to just under 800 in each second and then drops back.
    // The amplitude of 8000 stays well inside 16 bits.
    for (size_t i = 0; i < kRate * kSeconds; ++i)
      pcm.push_back(static_cast<int16_t>(8000 * sin(2 * M_PI * (200 + (i % 48000) / 60.0) * i / kRate)));
  }
  // The loop below ends only because pcm is not empty here, which the tone sweep guarantees.
  std::vector<int16_t> out;
  while (out.size() < kRate * kSeconds) out.insert(out.end(), pcm.begin(), pcm.end());
  out.resize(kRate * kSeconds);
  return out;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Times the codec objects that the table's entry leads to. Mono and 32000 bit/s are set on a copy
// of the entry to match Direct, and creation stays outside the timed part in both.
double CodecTable(const std::vector<int16_t>& pcm) {
  webrtc::CodecInst c = webrtc::ACMCodecDB::Database()[0];
  c.channels = 1;
  c.rate = 32000;
  std::unique_ptr<webrtc::AudioEncoder> enc = webrtc::acm2::RentACodec::CreateEncoder(c);
  std::unique_ptr<webrtc::AudioDecoder> dec = webrtc::acm2::RentACodec::CreateAudioDecoder(
      webrtc::acm2::RentACodec::NetEqDecoder::kDecoderOpus);
  std::vector<uint8_t> packet(4000);
  // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can hold.
  std::vector<int16_t> decoded(5760);
  auto t0 = std::chrono::steady_clock::now();
  for (size_t b = 0; b + kBlock <= pcm.size(); b += kBlock) {
    webrtc::AudioEncoder::EncodedInfo info =
        enc->Encode(static_cast<uint32_t>(b), &pcm[b], packet.size(), packet.data());
    // The encoder gathers 10 ms blocks into a packet, and a call that only stores its block
    // returns zero bytes, so there is nothing to decode yet.
    if (!info.encoded_bytes) continue;
    webrtc::AudioDecoder::SpeechType type;
    // The limit is given in bytes, hence twice the sample count; opus_decode in Direct takes
    // samples.
    benchmark::DoNotOptimize(dec->Decode(packet.data(), info.encoded_bytes, kRate,
                                         decoded.size() * 2, decoded.data(), &type));
  }
  return Seconds(t0, std::chrono::steady_clock::now());
}

double Direct(const std::vector<int16_t>& pcm) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  std::vector<uint8_t> packet(4000);
  std::vector<int16_t> decoded(5760);
  auto t0 = std::chrono::steady_clock::now();
  // Whole 20 ms packets of 960 samples, as libopus takes a full frame per call: 60 s make 3000
  // packets.
  for (size_t b = 0; b + 960 <= pcm.size(); b += 960) {
    int n = opus_encode(enc, &pcm[b], 960, packet.data(), static_cast<opus_int32>(packet.size()));
    // A negative n is a libopus error code, and such a packet is not decoded.
    if (n > 0) benchmark::DoNotOptimize(opus_decode(dec, packet.data(), n, decoded.data(), 5760, 0));
  }
  double s = Seconds(t0, std::chrono::steady_clock::now());
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  return s;
}

double Mix(const std::vector<int16_t>& pcm) {
  webrtc::VoiceEngine* engine = webrtc::VoiceEngine::Create();
  webrtc::VoEBase* base = webrtc::VoEBase::GetInterface(engine);
  webrtc::VoENetwork* network = webrtc::VoENetwork::GetInterface(engine);
  voice_test::ManualAudioDevice* adm = new voice_test::ManualAudioDevice;
  // This reference is held until the last Release, so the device outlives the engine that uses it.
  adm->AddRef();
  base->Init(adm);
  std::vector<int> channels;
  for (int i = 0; i < 8; ++i) {
    channels.push_back(base->CreateChannel());
    base->StartPlayout(channels.back());
  }
  auto t0 = std::chrono::steady_clock::now();
  for (size_t b = 0; b + kBlock <= pcm.size(); b += kBlock) {
    // Every channel gets its 10 ms before the one Render call that draws the mix, so all eight
    // have fresh audio in each pass.
    for (int ch : channels) network->ReceivedPCMData(ch, &pcm[b], kBlock, kRate, 1);
    benchmark::DoNotOptimize(adm->Render(kRate, 2));
  }
  double s = Seconds(t0, std::chrono::steady_clock::now());
  // The order matters: the interfaces are released before Delete, which refuses to remove an
  // engine while references to it remain.
  base->Terminate();
  base->Release();
  network->Release();
  webrtc::VoiceEngine::Delete(engine);
  adm->Release();
  return s;
}

}  // namespace

int main() {
  std::vector<int16_t> pcm = Speech();
  double table = 1e9, direct = 1e9, mix = 1e9;
  // The best of three rounds is kept, which drops rounds slowed by other load. Taking the
  // measurements in turn spreads a slow phase of the machine over all of them.
  for (int round = 0; round < 3; ++round) {
    table = std::min(table, CodecTable(pcm));
    direct = std::min(direct, Direct(pcm));
    mix = std::min(mix, Mix(pcm));
  }
  printf("opus encode+decode of %zu s: codec table %.3f s, libopus direct %.3f s\n", kSeconds,
         table, direct);
  // 0.55 s through the table against 0.50 s direct gives 1.100, just within the goal.
  printf("opus codec-table overhead ratio: %.3f (goal <= 1.1)\n", table / direct);
  // 60 s of audio mixed in 0.3 s prints as 200.0 x.
  printf("mixing 8 channels for %zu s of audio: %.3f s, %.1f x faster than real time\n",
         kSeconds, mix, kSeconds / mix);
  return 0;
}
