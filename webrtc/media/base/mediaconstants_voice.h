#ifndef WEBRTC_MEDIA_BASE_MEDIACONSTANTS_VOICE_H_
#define WEBRTC_MEDIA_BASE_MEDIACONSTANTS_VOICE_H_

namespace cricket {

// Audio codec names as they appear in SDP and in the voice engine's codec table.
constexpr char kOpusCodecName[] = "opus";
constexpr char kMp3CodecName[] = "mp3";
constexpr char kPcmuCodecName[] = "PCMU";
constexpr char kPcmaCodecName[] = "PCMA";
constexpr char kL16CodecName[] = "L16";

}  // namespace cricket

#endif  // WEBRTC_MEDIA_BASE_MEDIACONSTANTS_VOICE_H_
