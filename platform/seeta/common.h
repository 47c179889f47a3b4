#ifndef PLATFORM_SEETA_COMMON_H_
#define PLATFORM_SEETA_COMMON_H_

#include <stdint.h>

namespace seeta {

// An image the caller owns: rows of width * num_channels bytes, no padding.
struct ImageData {
  ImageData() : data(nullptr), width(0), height(0), num_channels(0) {}
  ImageData(int32_t w, int32_t h, int32_t channels = 1)
      : data(nullptr), width(w), height(h), num_channels(channels) {}

  uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t num_channels;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct FaceInfo {
  Rect bbox;
  double roll = 0;
  double pitch = 0;
  double yaw = 0;
  double score = 0;
};

struct FacialLandmark {
  double x = 0;
  double y = 0;
};

}  // namespace seeta

#endif  // PLATFORM_SEETA_COMMON_H_
