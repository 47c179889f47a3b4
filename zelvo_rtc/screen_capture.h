#ifndef ZELVO_RTC_SCREEN_CAPTURE_H_
#define ZELVO_RTC_SCREEN_CAPTURE_H_

// The audio a recorder takes, as a bit set: 1 = microphone, 2 = speaker.
enum AudioCaptureMode {
  ACM_NONE = 0,
  ACM_MIC = 1,
  ACM_SPEAKER = 2,
  ACM_BOTH = 3,
};

#endif  // ZELVO_RTC_SCREEN_CAPTURE_H_
