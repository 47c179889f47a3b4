/*
 * Turns pictures into H.264 through x264 and converts between packed BGR and I420. Init builds the
 * x264 settings from the public fields, Encode feeds a picture or drains a delayed one, and
 * Release closes everything. Init runs Release first, so it can be repeated to apply changed
 * fields. The packed overload converts BGR into a scratch buffer and then joins the planar path.
 * frames_ links the calls: it makes the first picture an IDR picture and is the clock when a fixed
 * rate is set.
 */
#include "vendors/flv/FlvCodec/x264_encode.h"

#include <string.h>

extern "C" {
#include <x264.h>
}

namespace {

// Rounds up so that an odd last column or row still gets chroma: 5 by 3 gives 3 * 2 = 6 bytes a
// plane.
int ChromaSize(int w, int h) { return ((w + 1) / 2) * ((h + 1) / 2); }

uint8 Clamp255(int v) { return static_cast<uint8>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

X264Encode::~X264Encode() { Release(); }

bool X264Encode::SetSize(int w, int h) {
  width = w;
  height = h;
  return true;
}

void X264Encode::GetSize(int& w, int& h) const {
  w = width;
  h = height;
}

int X264Encode::OutputBound() const {
  // Far above what the rate control produces, and above raw I420 size for any picture.
  return width * height * 3 + 65536;
}

std::string X264Encode::Version() { return std::string(" r") + X264_POINTVER; }

bool X264Encode::Init() {
  Release();
  // 4:2:0 needs even sizes: an odd last row or column is left out.
  const int w = width & ~1, h = height & ~1;
  if (w <= 0 || h <= 0) return false;
  x264_param_t p;
  if (bframes <= 0) {
    if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return false;
  } else {
    x264_param_default(&p);
    p.i_level_idc = 13;
    p.i_sync_lookahead = 0;
    p.rc.i_lookahead = 0;
    p.b_repeat_headers = 1;
    p.analyse.b_transform_8x8 = 0;
    p.b_cabac = 0;
    p.i_cqm_preset = X264_CQM_FLAT;
  }
  // The shared settings have to follow the branch above, because both default calls fill the whole
  // struct and would undo them.
  p.i_csp = X264_CSP_I420;
  p.i_threads = threads;
  p.i_width = w;
  p.i_height = h;
  if (fps > 0) {
    p.i_fps_num = fps;
    p.i_fps_den = 1;
    p.b_vfr_input = 0;  // constant rate: frame counts are the clock
  } else {
    p.i_timebase_num = 1;
    p.i_timebase_den = 1000;
    p.b_vfr_input = 1;
  }
  p.analyse.i_me_method = X264_ME_DIA;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = bitrate;
  p.rc.f_rate_tolerance = 0.1f;
  p.rc.i_qp_constant = qp;
  p.i_bframe_pyramid = 0;
  if (bframes <= 0) {
    p.i_keyint_max = keyint;
    p.i_keyint_min = keyint;
    p.i_scenecut_threshold = 80;
    p.i_deblocking_filter_beta = 4;
    p.analyse.i_subpel_refine = 1;
    p.analyse.i_trellis = 1;
    // A buffer of as many kbit as the rate per second holds one second of video.
    p.rc.i_vbv_max_bitrate = bitrate;
    p.rc.i_vbv_buffer_size = bitrate;
    // Set after the preset to override its B-frame count: bframes of -2 gives 2.
    p.i_bframe = -bframes;
  } else {
    p.i_bframe = bframes;
    p.rc.i_vbv_max_bitrate = bitrate;
    p.rc.i_vbv_buffer_size = bitrate;
    p.rc.f_vbv_buffer_init = 0.5f;
    p.i_keyint_max = keyint;
    p.i_keyint_min = keyint / 2;
  }
  encoder_ = x264_encoder_open(&p);
  frames_ = 0;
  return encoder_ != nullptr;
}

int X264Encode::Encode(const uint8* y, const uint8* u, const uint8* v, int stride_y, int stride_u,
                       int stride_v, uint8* out, int out_capacity, unsigned long& pts,
                       int& keyframe) {
  if (!encoder_ || !out) return -1;
  // The request must be read before the next line clears it, since the same variable carries the
  // answer back.
  const bool want_idr = keyframe != 0;
  keyframe = 0;
  x264_picture_t in, result;
  x264_picture_init(&in);
  x264_picture_init(&result);
  x264_nal_t* nals = nullptr;
  int count = 0;
  int n;
  if (y) {
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = const_cast<uint8*>(y);
    in.img.plane[1] = const_cast<uint8*>(u);
    in.img.plane[2] = const_cast<uint8*>(v);
    in.img.i_stride[0] = stride_y;
    in.img.i_stride[1] = stride_u;
    in.img.i_stride[2] = stride_v;
    in.i_type = (want_idr || frames_ == 0) ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // At a fixed rate the time is a picture number, so 25 means one second at 25 fps; otherwise it
    // is the caller's milliseconds, matching the 1/1000 time base from Init.
    in.i_pts = fps > 0 ? frames_ : static_cast<int64_t>(pts);
    ++frames_;
    n = x264_encoder_encode(encoder_, &nals, &count, &in, &result);
  } else {
    n = x264_encoder_encode(encoder_, &nals, &count, nullptr, &result);
  }
  if (n <= 0 || count <= 0) return n < 0 ? -1 : 0;
  // x264 has already coded this unit and later pictures may refer to it, so a unit refused here
  // leaves a gap in the stream.
  if (n > out_capacity) return -2;
  // x264 lays the payloads of one call out back to back.
  memcpy(out, nals[0].p_payload, n);
  // How much later the picture is shown than decoded, counted in pictures at a fixed rate, else in
  // milliseconds. Calls that write nothing leave pts as it was.
  pts = static_cast<unsigned long>(result.i_pts - result.i_dts);
  keyframe = result.b_keyframe ? 1 : 0;
  return n;
}

int X264Encode::Encode(const uint8* y, const uint8* u, const uint8* v, int stride_y, int stride_u,
                       int stride_v, uint8* out, unsigned long& pts, int& keyframe) {
  return Encode(y, u, v, stride_y, stride_u, stride_v, out, OutputBound(), pts, keyframe);
}

int X264Encode::Encode(const uint8* rgb, int len, uint8* out, unsigned long& pts, int& keyframe) {
  if (!rgb || len <= 0 || !out) return -1;
  const int w = width, h = height;
  const int y_size = w * h, c_size = ChromaSize(w, h);
  const uint8* pic = rgb;
  if (rgb_input) {
    if (len < w * h * 3) return -1;
    if (convert_.size() < static_cast<size_t>(y_size + 2 * c_size)) convert_.resize(y_size + 2 * c_size);
    RGBtoYUV420P(rgb, convert_.data(), w, h, 3, true);
    pic = convert_.data();
    if (dump) fwrite(pic, 1, y_size + 2 * c_size, dump);
  } else if (len < y_size + 2 * c_size) {
    return -1;
  }
  int cw = (w + 1) / 2;
  return Encode(pic, pic + y_size, pic + y_size + c_size, w, cw, cw, out, OutputBound(), pts, keyframe);
}

int X264Encode::DelayFrames() {
  return encoder_ ? x264_encoder_delayed_frames(encoder_) : 0;
}

bool X264Encode::Release() {
  if (encoder_) x264_encoder_close(encoder_);
  encoder_ = nullptr;
  convert_.clear();
  convert_.shrink_to_fit();
  frames_ = 0;
  // The encoder owns the dump file once it is set. Init closes it as well, since it starts with
  // Release.
  if (dump) fclose(dump);
  dump = nullptr;
  return true;
}

void RGBtoYUV420P(const uint8* src, uint8* dst, int width, int height, unsigned bytes_per_pixel,
                  bool bottom_up) {
  if (!src || !dst || width <= 0 || height <= 0 || bytes_per_pixel < 3) return;
  const int cw = (width + 1) / 2;
  uint8* yp = dst;
  uint8* up = dst + width * height;
  uint8* vp = up + ChromaSize(width, height);
  for (int row = 0; row < height; ++row) {
    // With bottom_up and a height of 3, output row 0 comes from source row 2. Source rows are
    // packed without padding.
    const uint8* line = src + static_cast<size_t>(bottom_up ? height - 1 - row : row) * width * bytes_per_pixel;
    for (int x = 0; x < width; ++x) {
      const uint8* px = line + static_cast<size_t>(x) * bytes_per_pixel;
      // Pure red (0, 0, 255) gives Y 7650 / 100 = 76, U 8465 / 100 = 84 and V 25550 / 100 = 255.
      // The chroma weights add up to 0, so greys land on 128.
      int b = px[0], g = px[1], r = px[2];
      yp[row * width + x] = Clamp255((30 * r + 59 * g + 11 * b) / 100);
      // The last pixel of each 2x2 block sets its chroma.
      int c = (row / 2) * cw + x / 2;
      up[c] = Clamp255((-17 * r - 33 * g + 50 * b + 12800) / 100);
      vp[c] = Clamp255((50 * r - 42 * g - 8 * b + 12800) / 100);
    }
  }
}

void YUV420PtoRGB(const uint8* y, int stride_y, const uint8* u, int stride_u, const uint8* v,
                  int stride_v, uint8* rgb, int width, int height, bool bottom_up) {
  if (!y || !u || !v || !rgb || width <= 0 || height <= 0) return;
  for (int row = 0; row < height; ++row) {
    uint8* line = rgb + static_cast<size_t>(bottom_up ? height - 1 - row : row) * width * 3;
    for (int x = 0; x < width; ++x) {
      int yy = y[row * stride_y + x] - 16;
      int cb = u[(row / 2) * stride_u + x / 2] - 128;
      int cr = v[(row / 2) * stride_v + x / 2] - 128;
      // The factors are scaled by 65536: luma 235 without colour gives 219 * 76310 >> 16 = 255.
      // Chroma can push the sums outside 0 to 255, hence the clamps.
      int64_t yv = static_cast<int64_t>(yy < 0 ? 0 : yy) * 76310;
      line[3 * x] = Clamp255(static_cast<int>((yv + 132278LL * cb) >> 16));
      line[3 * x + 1] = Clamp255(static_cast<int>((yv - 53294LL * cr - 25690LL * cb) >> 16));
      line[3 * x + 2] = Clamp255(static_cast<int>((yv + 104635LL * cr) >> 16));
    }
  }
}

void YUV420PtoRGB(const uint8* i420, uint8* rgb, int width, int height, bool bottom_up) {
  if (!i420) return;
  const int cw = (width + 1) / 2;
  const uint8* u = i420 + width * height;
  YUV420PtoRGB(i420, width, u, cw, u + ChromaSize(width, height), cw, rgb, width, height, bottom_up);
}
