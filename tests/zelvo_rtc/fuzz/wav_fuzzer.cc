// Feeds arbitrary bytes as a WAV file to the WAV reader and to the media-file player's WAV path
// (as a file, which may loop, and as a stream), reading every 10 ms block it gives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/vendors/srs/memory_file.h"
#include "webrtc/common_audio/wav_file.h"
#include "webrtc/common_types.h"
#include "webrtc/modules/include/module_common_types.h"
#include "webrtc/modules/media_file/file_player.h"

namespace {

// The input as an InStream that may be rewound, like a host's memory stream.
class BytesInStream : public webrtc::InStream {
 public:
  BytesInStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Read(void* buf, size_t len) override {
    size_t n = size_ - pos_ < len ? size_ - pos_ : len;
    memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int Rewind() override {
    pos_ = 0;
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void Play(webrtc::FilePlayer* player) {
  webrtc::AudioFrame frame;
  for (int i = 0; i < 2000 && player->Get10msAudioFromFile(&frame); ++i) {
  }
  player->StopPlayingFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  MemoryFile file(data + 1, size - 1);
  if (!file.ok()) return 0;
  {
    webrtc::WavReader reader(file.path());
    if (reader.is_open()) {
      std::vector<int16_t> samples(4096);
      for (int i = 0; i < 1000 && reader.ReadSamples(samples.size(), samples.data()) > 0; ++i) {
      }
      reader.Rewind();
    }
  }
  std::unique_ptr<webrtc::FilePlayer> player =
      webrtc::FilePlayer::CreateFilePlayer(1, webrtc::kFileFormatWavFile);
  // The first byte: loop the file, and where playback starts and stops.
  bool loop = data[0] & 1;
  int start_ms = (data[0] >> 1 & 3) * 10;
  int stop_ms = (data[0] >> 3 & 3) * 100;
  if (player && player->StartPlayingFile(file.path(), loop, start_ms, 1.0f, stop_ms, nullptr) == 0) {
    Play(player.get());
  }
  BytesInStream stream(data + 1, size - 1);
  player = webrtc::FilePlayer::CreateFilePlayer(2, webrtc::kFileFormatWavFile);
  if (player && player->StartPlayingStream(&stream, start_ms, 0.5f, stop_ms, nullptr) == 0) {
    Play(player.get());
  }
  return 0;
}
