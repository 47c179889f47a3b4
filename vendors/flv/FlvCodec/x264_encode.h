#ifndef VENDORS_FLV_FLVCODEC_X264_ENCODE_H_
#define VENDORS_FLV_FLVCODEC_X264_ENCODE_H_

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

typedef uint8_t uint8;
struct x264_t;

// H.264 Annex-B encoder over x264 with the recorder's settings. The owner sets the public
// fields before Init. One thread at a time (the recorder's encoding path).
class X264Encode {
 public:
  X264Encode() = default;
  ~X264Encode();
  X264Encode(const X264Encode&) = delete;
  X264Encode& operator=(const X264Encode&) = delete;

  bool SetSize(int w, int h);
  void GetSize(int& w, int& h) const;
  bool Init();
  // Bytes written to `out` (at most out_capacity), 0 while x264 holds the picture back,
  // negative on an error or when the access unit does not fit. A null `y` flushes one
  // delayed picture. Odd sizes: chroma planes are (w + 1) / 2 by (h + 1) / 2; the picture is
  // encoded at the even size below it.
  // `keyframe` is in and out, in every overload: non-zero on entry makes the picture given an
  // IDR picture; on return it is 1 when the access unit written is a key frame, else 0 (also
  // when nothing was written). Set it before every call: the value a key frame leaves behind,
  // passed again, asks for another IDR.
  // `pts` is in and out as well: the picture's time on entry, its composition offset on return.
  int Encode(const uint8* y, const uint8* u, const uint8* v, int stride_y, int stride_u,
             int stride_v, uint8* out, int out_capacity, unsigned long& pts, int& keyframe);
  int Encode(const uint8* y, const uint8* u, const uint8* v, int stride_y, int stride_u,
             int stride_v, uint8* out, unsigned long& pts, int& keyframe);
  // One packed picture: 24-bit BGR (bottom-up) with rgb_input, else I420.
  int Encode(const uint8* rgb, int len, uint8* out, unsigned long& pts, int& keyframe);
  int DelayFrames();
  bool Release();
  // Bytes an access unit may take: the room `out` needs for the calls without a capacity.
  int OutputBound() const;
  static std::string Version();

  int bitrate = 500;  // kbit/s
  int keyint = 128;
  int fps = 0;        // 0: caller's millisecond timestamps
  int bframes = 0;    // <= 0 preset path with -bframes B-frames; >= 1 own settings
  bool rgb_input = true;
  FILE* dump = nullptr;
  int qp = 24;
  int threads = 0;
  int width = 0;
  int height = 0;

 private:
  x264_t* encoder_ = nullptr;
  std::vector<uint8> convert_;
  int frames_ = 0;
};

// Packed BGR (first 3 of `bytes_per_pixel` bytes) to I420 (chroma (w+1)/2 x (h+1)/2). `dst`
// holds w*h + 2*((w+1)/2)*((h+1)/2) bytes.
void RGBtoYUV420P(const uint8* src, uint8* dst, int width, int height, unsigned bytes_per_pixel,
                  bool bottom_up);
void YUV420PtoRGB(const uint8* i420, uint8* rgb, int width, int height, bool bottom_up);
void YUV420PtoRGB(const uint8* y, int stride_y, const uint8* u, int stride_u, const uint8* v,
                  int stride_v, uint8* rgb, int width, int height, bool bottom_up);

#endif  // VENDORS_FLV_FLVCODEC_X264_ENCODE_H_
