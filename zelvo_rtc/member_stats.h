#ifndef ZELVO_RTC_MEMBER_STATS_H_
#define ZELVO_RTC_MEMBER_STATS_H_

#include <stdint.h>

namespace zelvo_rtc {

// Plain statistics records, filled and read on the signalling thread; receivers of a record
// copy what they keep. A new record is all zero.

// The figures of one medium's SSRC report.
struct SsrcStat {
  double bitrate = 0;        // kbit/s over the last sampling interval; 0 for a first sample
  int64_t bytes = 0;         // sent or received so far
  int64_t packets = 0;       // sent or received so far
  int64_t packets_lost = 0;
  int32_t rtt = 0;           // ms
  int64_t timestamp = 0;     // ms of the report
};

// The latest statistics of one member, or of the own sending connection.
struct MemberStats {
  SsrcStat audio;
  SsrcStat video;
  int64_t send_bytes = 0;
  int64_t recv_bytes = 0;
  double send_bitrate = 0;   // kbit/s
  double recv_bitrate = 0;   // kbit/s
  int32_t audio_output_level = 0;
  int32_t audio_input_level = 0;
};

}  // namespace zelvo_rtc

#endif  // ZELVO_RTC_MEMBER_STATS_H_
