#ifndef TESTS_ZELVO_RTC_RECORDERS_RECORDER_TEST_UTIL_H_
#define TESTS_ZELVO_RTC_RECORDERS_RECORDER_TEST_UTIL_H_

// What the recorder tests read back from a recording with ffprobe and ffmpeg, and the frames
// and tones they feed in.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/voice/audio_test_util.h"
#include "webrtc/base/criticalsection.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/timeutils.h"
#include "webrtc/media/base/webrtcvideoframe.h"

namespace recorder_test {

using voice_test::Capture;
using voice_test::DominantFrequency;
using voice_test::Rms;
using voice_test::Shell;

struct Packet {
  double pts = 0;
  long pos = -1;
  bool key = false;
};

struct Probe {
  std::string video_codec, audio_codec;
  int width = 0, height = 0;
  int channels = 0, sample_rate = 0;
  double duration = 0;
  std::vector<Packet> video, audio;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

inline std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string f;
  while (std::getline(ss, f, ',')) out.push_back(f);
  return out;
}

inline std::vector<Packet> Packets(const std::string& path, const char* stream) {
  std::vector<Packet> out;
  for (const std::string& line :
       Lines(Capture(std::string("ffprobe -v error -select_streams ") + stream +
                     " -show_entries packet=pts_time,pos,flags -of csv=p=0 '" + path + "'"))) {
    std::vector<std::string> f = Fields(line);
    if (f.size() < 3) continue;
    Packet p;
    p.pts = atof(f[0].c_str());
    p.pos = atol(f[1].c_str());
    p.key = f[2].find('K') != std::string::npos;
    out.push_back(p);
  }
  return out;
}

// Streams, duration and packets of a file as ffprobe sees them.
inline Probe ProbeFile(const std::string& path) {
  Probe p;
  for (const std::string& line :
       Lines(Capture("ffprobe -v error -show_entries "
                     "stream=codec_type,codec_name,width,height,channels,sample_rate "
                     "-of csv=p=0 '" + path + "'"))) {
    std::vector<std::string> f = Fields(line);
    if (f.size() >= 4 && f[1] == "video") {
      p.video_codec = f[0];
      p.width = atoi(f[2].c_str());
      p.height = atoi(f[3].c_str());
    } else if (f.size() >= 4 && f[1] == "audio") {
      p.audio_codec = f[0];
      p.sample_rate = atoi(f[2].c_str());
      p.channels = atoi(f[3].c_str());
    }
  }
  p.duration = atof(
      Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
  p.video = Packets(path, "v");
  p.audio = Packets(path, "a");
  return p;
}

// The audio of a file decoded by ffmpeg to interleaved 16-bit PCM at 16 kHz.
inline std::vector<int16_t> DecodeAudio(const std::string& path, int channels) {
  const std::string raw = path + ".pcm";
  if (!Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -vn -f s16le -ac " +
             std::to_string(channels) + " -ar 16000 '" + raw + "'"))
    return {};
  std::vector<int16_t> pcm = voice_test::ReadRaw(raw);
  unlink(raw.c_str());
  return pcm;
}

// One channel of interleaved PCM, from `skip` frames on.
inline std::vector<int16_t> Channel(const std::vector<int16_t>& pcm, int channels, int channel,
                                    size_t skip = 0) {
  std::vector<int16_t> out;
  for (size_t i = skip * channels + channel; i < pcm.size(); i += channels) out.push_back(pcm[i]);
  return out;
}

// A 16 kHz mono WAV of a sine made by sox.
inline bool SoxTone(const std::string& path, int hz, int seconds) {
  return Shell("sox -n -r 16000 -c 1 -b 16 '" + path + "' synth " + std::to_string(seconds) +
               " sine " + std::to_string(hz) + " gain -8");
}

// A camera-like frame of w x h whose brightness follows `n`, stamped now.
inline std::unique_ptr<cricket::WebRtcVideoFrame> MakeFrame(int w, int h, int n) {
  std::unique_ptr<cricket::WebRtcVideoFrame> made(new cricket::WebRtcVideoFrame());
  cricket::WebRtcVideoFrame& frame = *made;
  frame.InitToEmptyBuffer(w, h, rtc::TimeNanos());
  memset(frame.GetYPlane(), 16 + (n * 7) % 200, static_cast<size_t>(frame.GetYPitch()) * h);
  memset(frame.GetUPlane(), 128, static_cast<size_t>(frame.GetUPitch()) * ((h + 1) / 2));
  memset(frame.GetVPlane(), 90 + n % 60, static_cast<size_t>(frame.GetVPitch()) * ((h + 1) / 2));
  // A moving bar gives x264 something to code.
  for (int y = 0; y < h; ++y) frame.GetYPlane()[y * frame.GetYPitch() + (n * 4) % w] = 235;
  return made;
}

// A file in a folder of the test's process, removed at its exit.
inline std::string TempPath(const std::string& name) {
  struct Folder {
    Folder() : path(voice_test::TempDir("recorders")) {}
    ~Folder() { Shell("rm -rf '" + path + "'"); }
    std::string path;
  };
  static Folder folder;
  return folder.path + "/" + name;
}

// The log lines written while it lives.
class LogLines : public rtc::LogSink {
 public:
  LogLines() { rtc::LogMessage::AddLogToStream(this, rtc::LS_VERBOSE); }
  ~LogLines() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    rtc::CritScope lock(&lock_);
    lines_.push_back(message);
  }
  int Count(const std::string& text) const {
    rtc::CritScope lock(&lock_);
    int n = 0;
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  bool Has(const std::string& text) const { return Count(text) > 0; }
  std::vector<std::string> Matching(const std::string& text) const {
    rtc::CritScope lock(&lock_);
    std::vector<std::string> out;
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  rtc::CriticalSection lock_;
  std::vector<std::string> lines_;
};

}  // namespace recorder_test

#endif  // TESTS_ZELVO_RTC_RECORDERS_RECORDER_TEST_UTIL_H_
