#ifndef WEBRTC_API_VIDEOSENDRATE_H_
#define WEBRTC_API_VIDEOSENDRATE_H_

#include <cstdint>

namespace webrtc {

// The target of one video encoder, in bits per second. Its ceiling is the least of what the
// picture size is worth, the cap of the negotiated description and the far end's latest
// estimate (REMB); the target starts at the ceiling, follows the estimate, backs off when
// receiver reports show loss and climbs back while they show none. Threading: not locked; its owner serialises the calls.
class VideoSendRate {
 public:
  static constexpr int kMinBps = 100000;
  static constexpr int kMaxBps = 2500000;

  // What a picture of this size is worth at 30 frames/s.
  static int PictureBps(int width, int height);

  void SetPicture(int width, int height);
  // The description's cap (b=AS or b=TIAS); 0 lifts it.
  void SetCap(int bps);
  void OnRemb(int64_t bps);
  // The fraction of packets lost since the far end's previous report, 0 to 1.
  void OnLoss(double fraction);

  int ceiling() const;
  int target() const { return target_; }

 private:
  void Clamp();

  int picture_bps_ = 0;
  int cap_bps_ = 0;
  int64_t remb_bps_ = 0;
  int target_ = 0;
  bool lossy_ = false;  // the last receiver report showed loss
};

}  // namespace webrtc

#endif  // WEBRTC_API_VIDEOSENDRATE_H_
