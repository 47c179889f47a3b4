// The player's input half at full speed against ffmpeg, CPU time, and the A/V offset of its
// sync test:
//   60 s of 720p H.264 (B-frames) + AAC 44.1 kHz in FLV: tags through the player's audio and
//     video tag processing (AAC decoding, resampling into the jitter buffer, H.264 decoding
//     into the frame queue) vs ffmpeg -i X -f null -
//   60 s of 720p VP9 + Opus in WebM: packets through the player's WebM packet decoding vs the
//     same ffmpeg run
//   the A/V offset that the sync test of tests/zelvo_rtc/player measures at the file speaker
// Inputs are made once with ffmpeg into the build tree (bench-player-data). Prints ratios
// (ours / ffmpeg); at most 1.1 is the goal.

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "platform/nestegg/nestegg.h"
#include "webrtc/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "zelvo_rtc/FlvPlayer.h"

namespace {

std::string Dir() { return std::string(PELORIN_BINARY_DIR) + "/bench-player-data"; }
std::string P(const std::string& name) { return Dir() + "/" + name; }

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

void Sh(const std::string& cmd) {
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "bench_player: command failed: %s\n", cmd.c_str());
    exit(1);
  }
}

void MakeInputs() {
  Sh("mkdir -p " + Dir());
  const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
                         "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 60 ";
  if (!Exists(P("h264.flv")))
    Sh(ff + "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -bf 2 -b:v 2M -c:a aac "
            "-ar 44100 -ac 2 -b:a 128k " + P("h264.flv"));
  if (!Exists(P("vp9.webm")))
    Sh(ff + "-pix_fmt yuv420p -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -g 50 "
            "-b:v 2M -c:a libopus -b:a 96k " + P("vp9.webm"));
}

double CpuSeconds(int who) {
  struct rusage r;
  getrusage(who, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double FfmpegCpu(const std::string& input) {
  double before = CpuSeconds(RUSAGE_CHILDREN);
  Sh("ffmpeg -nostdin -v error -i " + input + " -f null -");
  return CpuSeconds(RUSAGE_CHILDREN) - before;
}

int FileRead(void* buffer, size_t length, void* user) {
  FILE* f = static_cast<FILE*>(user);
  return fread(buffer, 1, length, f) == length ? 1 : (ferror(f) ? -1 : 0);
}
int FileSeek(int64_t offset, int whence, void* user) {
  return fseeko(static_cast<FILE*>(user), offset, whence) == 0 ? 0 : -1;
}
int64_t FileTell(void* user) { return ftello(static_cast<FILE*>(user)); }

}  // namespace

// Drives the player's own decoding steps without its pacing; the queues are emptied as a
// playout would empty them.
class FlvPlayerTestPeer {
 public:
  explicit FlvPlayerTestPeer(FlvPlayer* player) : p_(player) {}

  // Pictures and audio milliseconds that came out.
  std::pair<int, int> DecodeFlv(const std::string& path) {
    if (!p_->reader_.Open(path.c_str(), FLVIO::kRead))
      return {0, 0};
    FlvTag tag;
    while (p_->reader_.ReadTag(tag)) {
      if (tag.GetType() == FlvPlayer::kTagAudio)
        p_->processAudioTag(tag);
      else if (tag.GetType() == FlvPlayer::kTagVideo)
        p_->processVideoTag(tag);
      Drain();
    }
    p_->DrainVideoDecoder();
    Drain();
    return {pictures_, static_cast<int>(audio_samples_ / 16)};
  }

  std::pair<int, int> DecodeWebM(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
      return {0, 0};
    nestegg_io io = {FileRead, FileSeek, FileTell, f};
    nestegg* ctx = nullptr;
    if (nestegg_init(&ctx, io, nullptr, -1) == 0) {
      unsigned tracks = 0;
      nestegg_track_count(ctx, &tracks);
      for (unsigned i = 0; i < tracks; ++i) {
        int codec = nestegg_track_codec_id(ctx, i);
        if (codec == NESTEGG_CODEC_VP9 || codec == NESTEGG_CODEC_VP8) {
          p_->CreateVideoDecoder(codec == NESTEGG_CODEC_VP9 ? webrtc::kVideoCodecVP9
                                                            : webrtc::kVideoCodecVP8);
          p_->webm_video_track_ = i;
          p_->webm_has_video_ = true;
        } else if (codec == NESTEGG_CODEC_OPUS) {
          nestegg_audio_params ap;
          nestegg_track_audio_params(ctx, i, &ap);
          p_->audio_decoder_.reset(new webrtc::AudioDecoderOpus(ap.channels));
          p_->webm_audio_track_ = i;
          p_->webm_has_audio_ = true;
        }
      }
      nestegg_packet* packet = nullptr;
      while (nestegg_read_packet(ctx, &packet) == 1) {
        p_->DecodeWebMPacket(packet, true);
        nestegg_free_packet(packet);
        Drain();
      }
      nestegg_destroy(ctx);
    }
    fclose(f);
    return {pictures_, static_cast<int>(audio_samples_ / 16)};
  }

 private:
  void Drain() {
    {
      rtc::CritScope cs(&p_->frames_lock_);
      pictures_ += static_cast<int>(p_->frames_.size());
      p_->frames_.clear();
    }
    // What a playout would take, the reserve included (it is played at the end).
    int16_t block[1600];
    p_->audio_buffer_.set_reverse_size(0);
    while (unsigned n = p_->audio_buffer_.ReadBuffer(block, 1600, 1, false))
      audio_samples_ += n;
  }

  FlvPlayer* p_;
  int pictures_ = 0;
  int64_t audio_samples_ = 0;  // 16 kHz
};

int main() {
  MakeInputs();
  struct Case {
    const char* name;
    std::string path;
    bool flv;
  } cases[] = {{"H.264 + AAC FLV, 720p, 60 s", P("h264.flv"), true},
               {"VP9 + Opus WebM, 720p, 60 s", P("vp9.webm"), false}};
  for (const Case& c : cases) {
    FlvPlayer player(false);
    FlvPlayerTestPeer peer(&player);
    player.SetMiniJitter(0);  // no reserve: the drain takes every sample
    double before = CpuSeconds(RUSAGE_SELF);
    std::pair<int, int> out = c.flv ? peer.DecodeFlv(c.path) : peer.DecodeWebM(c.path);
    double ours = CpuSeconds(RUSAGE_SELF) - before;
    double peer_cpu = FfmpegCpu(c.path);
    printf("%s: player input %.2f s CPU (%d pictures, %d ms audio), ffmpeg -f null %.2f s CPU, "
           "ratio %.2f (goal <= 1.1)\n",
           c.name, ours, out.first, out.second, peer_cpu, peer_cpu > 0 ? ours / peer_cpu : 0);
  }
  // The sync test plays each fixture at the file speaker and prints its offset; one process a
  // case, as ctest runs them.
  std::string tests = std::string(PELORIN_BINARY_DIR) + "/tests/zelvo_rtc/zelvo_rtc_player_tests";
  if (Exists(tests)) {
    for (const char* kind : {"flvFile", "vp8File", "vp9File"}) {
      std::string cmd = tests + " --gtest_filter='*PicturesToneAndSync/" + kind +
                        "' 2>/dev/null | grep 'A/V offset'";
      FILE* p = popen(cmd.c_str(), "r");
      char line[256];
      while (p && fgets(line, sizeof(line), p))
        printf("%s", line);
      if (p)
        pclose(p);
    }
    printf("(A/V offset goal: within +-40 ms; positive = pictures later than their sound)\n");
  } else {
    printf("A/V offset: build the player tests (zelvo_rtc_player_tests) to measure it\n");
  }
  return 0;
}
