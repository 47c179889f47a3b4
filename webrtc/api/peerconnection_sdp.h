#ifndef WEBRTC_API_PEERCONNECTION_SDP_H_
#define WEBRTC_API_PEERCONNECTION_SDP_H_

// The rewriting the peer connection applies to webrtcbin's descriptions, as pure functions of the
// text. Internal to webrtc/api; any thread.

#include <string>

namespace webrtc {

// Payload types of the connection's send branches, which the rewriting refers to.
const int kAudioPayload = 111;
const int kVideoPayload = 96;

// webrtcbin offers only what its linked branch encodes (it intersects codec preferences with the
// pad's caps), so the rest of the voice engine's table is listed on each sending audio m-line
// after Opus; an answer chooses among them and Opus, listed first, is what gateways pick.
std::string AddVoiceCodecs(const std::string& sdp);

// The bit rate a description caps its first video m-line at (b=TIAS in bit/s, else b=AS in
// kbit/s); 0 when it sets none.
int VideoCapBps(const std::string& sdp);

// webrtcbin lists no goog-remb feedback; the offer asks for the far end's estimates, which
// steer the encoder's target.
std::string AddRembFeedback(const std::string& sdp);

}  // namespace webrtc

#endif  // WEBRTC_API_PEERCONNECTION_SDP_H_
