// Wav2Mp3 of ten minutes of stereo speech-band audio against `lame -m m` at the same quality and
// bitrate, each run three times; prints both best wall times and their ratio (goal: at most 1.0).

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "zelvo_rtc/janus_wav_record.h"

namespace {

const int kQuality = 5;
const int kBitrate = 64;
const int kRuns = 3;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool Shell(const std::string& cmd) { return system(cmd.c_str()) == 0; }

}  // namespace

int main() {
  char dir_template[] = "/tmp/pelorin-bench-wav2mp3-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  const std::string wav = std::string(dir) + "/in.wav";
  // Two tones and some noise, so the encoder has real work on both channels.
  if (!Shell("sox -n -r 44100 -c 2 -b 16 '" + wav +
             "' synth 600 sine 440 sine 1250 synth 600 pinknoise mix gain -10")) {
    fprintf(stderr, "sox could not make the input\n");
    return 1;
  }
  double ours = 1e9, lame = 1e9;
  int samples = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    samples = JanusWavRecord::Wav2Mp3(wav.c_str(), (std::string(dir) + "/ours.mp3").c_str(),
                                      kQuality, kBitrate);
    ours = std::min(ours, Seconds(start));
    start = std::chrono::steady_clock::now();
    if (!Shell("lame --quiet -m m -q " + std::to_string(kQuality) + " -b " +
               std::to_string(kBitrate) + " '" + wav + "' '" + dir + "/lame.mp3'")) {
      fprintf(stderr, "lame failed\n");
      return 1;
    }
    lame = std::min(lame, Seconds(start));
  }
  printf("Wav2Mp3 of 600 s 44100 Hz stereo (%d samples), -q %d -b %d mono\n", samples, kQuality,
         kBitrate);
  printf("Wav2Mp3 %.2f s, lame %.2f s, ratio %.2f (goal <= 1.0)\n", ours, lame, ours / lame);
  Shell(std::string("rm -rf '") + dir + "'");
  return samples > 0 ? 0 : 1;
}
