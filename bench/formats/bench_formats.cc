// Media formats against their peer tools, wall time, one process:
//   FLV mux of 60 s of 720p H.264 + AAC: FLVWriter vs ffmpeg -c copy -flvflags add_keyframe_index
//   reading that file and seeking in it: FLVWriter's reader vs ffprobe -show_packets
//   10 min of 48 kHz stereo to 16 kHz mono: CResample vs sox
//   720p through X264Encode vs the x264 command line at the same settings
// Inputs are made once with ffmpeg into the build tree (bench-formats-data). Prints a ratio
// (ours / peer) per pair; below 1.0 means ours is faster.

#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "vendors/flv/FlvCodec/x264_encode.h"
#include "vendors/flv/FlvWrite/flv_writer.h"
#include "zelvo_rtc/resample.h"

namespace {

// Times this project's FLV, resampling and x264 code against command line tools doing comparable
// jobs on the same generated files. MakeInputs fills a data directory once, each benchmark then
// reads its input and writes its result there, and main divides the times that RatioReporter
// collected. File reading and writing stay inside the timed loops because the peers, run as child
// processes through Sh, pay for them too. The benchmarks are not independent: the FLV reading pair
// uses the file that the ffmpeg mux run leaves behind.
std::string Dir() { return std::string(PELORIN_BINARY_DIR) + "/bench-formats-data"; }
std::string P(const std::string& name) { return Dir() + "/" + name; }

// An empty file counts as missing, so MakeInputs makes it again.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Ends the whole program on a non-zero exit status, since the time of a failed tool would give a
// meaningless ratio. The command goes through the shell, which the redirection in the ffprobe run
// relies on.
void Sh(const std::string& cmd) {
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "bench_formats: command failed: %s\n", cmd.c_str());
    exit(1);
  }
}

// Gives an empty vector when the file can't be opened or is read short, so callers see either the
// whole file or nothing.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> d;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return d;
  fseek(f, 0, SEEK_END);
  d.resize(ftell(f));
  fseek(f, 0, SEEK_SET);
  if (fread(d.data(), 1, d.size(), f) != d.size()) d.clear();
  fclose(f);
  return d;
}

const int kBitrate = 1500;  // kbit/s for both x264 runs

// An input that exists is kept as it is. After changing one of these recipes, delete the data
// directory, or the old file goes on being used.
void MakeInputs() {
  Sh("mkdir -p " + Dir());
  const std::string ff = "ffmpeg -nostdin -v error -y ";
  if (!Exists(P("es.h264"))) {
    // No B-frames (-bf 0) means the pictures are stored in display order, which lets the mux
    // benchmark stamp them 40 ms apart in file order. The bitstream filter supplies the start
    // codes that SplitAccessUnits looks for. 60 s at 25 frames/s make 1500 pictures.
    Sh(ff + "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 60 -pix_fmt yuv420p -c:v libx264 "
            "-preset veryfast -g 50 -bf 0 -b:v 2M -bsf:v h264_mp4toannexb -f h264 " + P("es.h264"));
  }
  if (!Exists(P("es.aac"))) {
    Sh(ff + "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 60 -ac 2 -c:a aac -b:a 128k -f adts " +
       P("es.aac"));
  }
  if (!Exists(P("pcm48.raw"))) {
    Sh(ff + "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 600 -ac 2 -f s16le " + P("pcm48.raw"));
  }
  if (!Exists(P("yuv720.yuv"))) {
    Sh(ff + "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 250 -pix_fmt yuv420p -f rawvideo " +
       P("yuv720.yuv"));
  }
}

// Annex-B access units: a new one at each slice after a slice (single-slice pictures).
std::vector<std::pair<size_t, size_t>> SplitAccessUnits(const std::vector<uint8_t>& es) {
  std::vector<std::pair<size_t, size_t>> aus;
  size_t start = 0;
  bool vcl = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    // Looks for the three-byte start code 00 00 01; the byte after it holds the NAL type in its
    // low five bits.
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    int type = es[i + 3] & 0x1F;
    // With a four-byte start code the extra leading zero belongs to the new unit, so the cut moves
    // back by one byte.
    size_t sc = (i > 0 && es[i - 1] == 0) ? i - 1 : i;
    bool is_vcl = type >= 1 && type <= 5;
    // A parameter set (7) or delimiter (9) after a slice belongs to the next picture, so it opens
    // the new unit. SPS, PPS, slice, slice therefore splits into two units, the first holding the
    // first three.
    if (vcl && (is_vcl || type == 7 || type == 9)) {
      aus.push_back({start, sc - start});
      start = sc;
      vcl = false;
    }
    vcl |= is_vcl;
    // With the loop's own increment this moves to the NAL header byte, past the start code.
    i += 2;
  }
  // No boundary follows the last picture, so the rest of the stream is added here.
  aus.push_back({start, es.size() - start});
  return aus;
}

std::vector<std::pair<size_t, size_t>> SplitAdts(const std::vector<uint8_t>& es) {
  std::vector<std::pair<size_t, size_t>> frames;
  for (size_t i = 0; i + 7 <= es.size();) {
    // The 13-bit frame length is spread over three bytes and includes the header. Bytes 80 2E 60
    // give 0 + 46 * 8 + 3 = 371.
    size_t len = (es[i + 3] & 3) << 11 | es[i + 4] << 3 | es[i + 5] >> 5;
    // A length below the 7-byte header would stall or misplace the walk, and one past the end is a
    // cut-off frame; both end the list with the frames found so far.
    if (len < 7 || i + len > es.size()) break;
    frames.push_back({i, len});
    i += len;
  }
  return frames;
}

void BM_FlvMux_Ours(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> video = ReadAll(P("es.h264")), audio = ReadAll(P("es.aac"));
    auto aus = SplitAccessUnits(video);
    auto frames = SplitAdts(audio);
    FLVWriter w(true);
    w.SetAudio(10, 44100, 2, 2);
    if (!w.Open(P("ours.flv").c_str(), FLVIO::kNew)) state.SkipWithError("open");
    w.SetVideo(7, 1280, 720, 25);
    size_t v = 0, a = 0;
    while (v < aus.size() || a < frames.size()) {
      // An AAC frame holds 1024 samples, so frame a starts at a * 1024000 / 44100 ms. Multiplying
      // first keeps rounding from adding up: frames 0, 1, 2 get 1, 24, 47.
      unsigned tv = 1 + v * 40, ta = 1 + static_cast<unsigned>(a * 1024000ull / 44100 );
      // Merges both streams by timestamp, video first on a tie. The start goes video 1, audio 1,
      // audio 24, video 41, audio 47. When one stream runs out, the other is written to its end.
      if (v < aus.size() && (a >= frames.size() || tv <= ta)) {
        w.WriteVideo(&video[aus[v].first], static_cast<int>(aus[v].second), tv, false);
        ++v;
      } else {
        w.WriteAudio(&audio[frames[a].first], static_cast<int>(frames[a].second), ta);
        ++a;
      }
    }
    if (!w.Close()) state.SkipWithError("close");
  }
}

void BM_FlvMux_Ffmpeg(benchmark::State& state) {
  for (auto _ : state) {
    Sh("ffmpeg -nostdin -v error -y -f h264 -framerate 25 -i " + P("es.h264") + " -i " + P("es.aac") +
       " -c copy -flvflags add_keyframe_index " + P("ffmpeg.flv"));
  }
}

// Reads ffmpeg.flv, not our own mux result, so both readers work on the same file.
// BM_FlvMux_Ffmpeg must have made it, in this run or an earlier one.
void BM_FlvReadSeek_Ours(benchmark::State& state) {
  for (auto _ : state) {
    FLVWriter r(false);
    if (!r.Open(P("ffmpeg.flv").c_str(), FLVIO::kRead)) state.SkipWithError("open");
    FlvTag tag;
    int64_t bytes = 0;
    while (r.ReadTag(tag)) {
      int offset = 0;
      unsigned ts = 0;
      r.ParseTag(tag, offset, 1, &ts);
      bytes += tag.GetDataSize();
    }
    // 60 seeks, one per second of the file, on top of the full read; the ffprobe side only lists
    // packets.
    for (unsigned ms = 0; ms < 60000; ms += 1000) r.SeekTag(ms, 1);
    benchmark::DoNotOptimize(bytes);
    r.Close();
  }
}

void BM_FlvReadSeek_Ffprobe(benchmark::State& state) {
  for (auto _ : state) {
    Sh("ffprobe -v error -show_packets " + P("ffmpeg.flv") + " > /dev/null");
  }
}

void BM_Resample_Ours(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> in = ReadAll(P("pcm48.raw"));
    CResample r;
    r.audio_resample_init(1, 2, 16000, 48000);
    const int block = 4800;  // 100 ms
    std::vector<short> out((static_cast<int>(block * r.ratio()) + 16));
    FILE* f = fopen(P("ours16.raw").c_str(), "wb");
    short* pcm = reinterpret_cast<short*>(in.data());
    // Four bytes a frame: two channels of 16 bits. The 600 s input has 28,800,000 frames, exactly
    // 6000 blocks, so the loop, which takes whole blocks only, leaves nothing over.
    size_t frames = in.size() / 4;
    for (size_t pos = 0; pos + block <= frames; pos += block) {
      int n = r.audio_resample(out.data(), pcm + pos * 2, block);
      fwrite(out.data(), 2, n, f);
    }
    fclose(f);
  }
}

void BM_Resample_Sox(benchmark::State& state) {
  for (auto _ : state) {
    Sh("sox -t raw -r 48000 -e signed -b 16 -c 2 " + P("pcm48.raw") + " -t raw -r 16000 -e signed "
       "-b 16 -c 1 " + P("sox16.raw") + " remix 1-2");
  }
}

void BM_X264_Ours(benchmark::State& state) {
  for (auto _ : state) {
    // Pictures are read one at a time, as the command line does.
    FILE* in = fopen(P("yuv720.yuv").c_str(), "rb");
    X264Encode enc;
    // Size, bit rate, key-frame interval and frame rate appear again in BM_X264_Cli's command;
    // change both sides together.
    enc.SetSize(1280, 720);
    enc.bitrate = kBitrate;
    enc.keyint = 100;
    enc.fps = 25;
    enc.rgb_input = false;
    if (!in || !enc.Init()) state.SkipWithError("init");
    // I420 holds a full luma plane and two quarter-size chroma planes: 1,382,400 bytes a picture.
    const size_t frame = 1280 * 720 * 3 / 2;
    std::vector<uint8_t> pic(frame);
    std::vector<uint8_t> out(enc.OutputBound());
    FILE* f = fopen(P("ours.264").c_str(), "wb");
    while (fread(pic.data(), 1, frame, in) == frame) {
      unsigned long pts = 0;
      int key = 0;
      int n = enc.Encode(pic.data(), static_cast<int>(frame), out.data(), pts, key);
      if (n > 0) fwrite(out.data(), 1, n, f);
    }
    fclose(in);
    // Fetches pictures the encoder still holds after the last input. Stopping when nothing comes
    // out prevents an endless loop.
    while (enc.DelayFrames() > 0) {
      unsigned long pts = 0;
      int key = 0;
      int n = enc.Encode(nullptr, nullptr, nullptr, 0, 0, 0, out.data(), pts, key);
      if (n <= 0) break;
      fwrite(out.data(), 1, n, f);
    }
    fclose(f);
  }
}

void BM_X264_Cli(benchmark::State& state) {
  const std::string b = std::to_string(kBitrate);
  for (auto _ : state) {
    // The wrapper's settings (ABR, VBV at the bit rate, fixed key-frame interval, diamond
    // search, subme 1, trellis 1, deblock beta 4, no B-frames).
    Sh("x264 --quiet --no-progress --preset veryfast --tune zerolatency --bitrate " + b + " --vbv-maxrate " + b +
       " --vbv-bufsize " + b + " --ratetol 0.1 --keyint 100 --min-keyint 100 --scenecut 80 "
       "--deblock 0:4 --me dia --subme 1 --trellis 1 --bframes 0 --b-pyramid none --demuxer raw "
       "--input-csp i420 --input-res 1280x720 --fps 25 -o " + P("cli.264") + " " + P("yuv720.yuv"));
  }
}

// Keeps each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  // Matches by prefix because the stored names carry suffixes for the fixed iterations and real
  // time. Without a match the result is NAN, so the ratio prints as nan instead of a false figure.
  double Time(const std::string& prefix) const {
    for (const auto& t : times_) {
      if (t.first.rfind(prefix, 0) == 0) return t.second;
    }
    return NAN;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Registered first, as benchmarks run in this order and the reading pair needs its output. Real
// time is essential throughout: the tools' CPU time is spent in child processes and would not show
// in this one's.
BENCHMARK(BM_FlvMux_Ffmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FlvMux_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FlvReadSeek_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FlvReadSeek_Ffprobe)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Resample_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Resample_Sox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_X264_Ours)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_X264_Cli)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MakeInputs();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* ours, const char* peer, const char* goal) {
    printf("%-44s ratio %.3f%s\n", what, reporter.Time(ours) / reporter.Time(peer), goal);
  };
  ratio("FLV mux vs ffmpeg -c copy (60 s 720p)", "BM_FlvMux_Ours", "BM_FlvMux_Ffmpeg", "  (goal <= 1.0)");
  ratio("FLV read + seek vs ffprobe -show_packets", "BM_FlvReadSeek_Ours", "BM_FlvReadSeek_Ffprobe", "");
  ratio("resample 10 min 48k stereo->16k mono vs sox", "BM_Resample_Ours", "BM_Resample_Sox", "");
  ratio("x264 wrapper vs x264 CLI (720p, 250 frames)", "BM_X264_Ours", "BM_X264_Cli", "  (goal <= 1.05)");
  benchmark::Shutdown();
  return 0;
}
