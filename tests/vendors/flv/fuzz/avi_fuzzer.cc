// The AVI reader on a file holding the input: headers, chunk search with and without looping.
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "webrtc/system_wrappers/include/trace.h"
#include "zelvo_rtc/avi_file.h"

// Puts the input in an anonymous memory file and opens it by path in four passes, one per stream
// type and loop setting. A pass that opens asks for stream info and duration, then reads until a
// call fails or 16 are done.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("avi", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  // The path refers to this descriptor, so fd has to stay open until the last pass has ended.
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  std::vector<uint8_t> buf(4096);
  for (int type = 0; type < 2; ++type) {
    for (bool loop : {false, true}) {
      webrtc::AviFile avi;
      if (avi.Open(static_cast<webrtc::AviFile::AVIStreamType>(type), path, loop) == 0) {
        webrtc::AVISTREAMHEADER header;
        webrtc::BITMAPINFOHEADER info;
        webrtc::WAVEFORMATEX format;
        char codec[64];
        int codec_len = sizeof(codec);
        int ms = 0;
        avi.GetVideoStreamInfo(header, info, codec, codec_len);
        avi.GetAudioStreamInfo(format);
        avi.GetDuration(ms);
        for (int i = 0; i < 16; ++i) {
          // Reset for each read, so the full 4096 bytes are offered every time.
          size_t n = buf.size();
          int r = type ? avi.ReadVideo(buf.data(), n) : avi.ReadAudio(buf.data(), n);
          if (r != 0) break;
        }
      }
      avi.Close();
    }
  }
  close(fd);
  return 0;
}
