#ifndef WEBRTC_API_PEERCONNECTIONINTERFACE_H_
#define WEBRTC_API_PEERCONNECTIONINTERFACE_H_

#include "webrtc/base/refcount.h"

namespace webrtc {

// Makes peer connections, streams and tracks on its signalling and worker threads.
class PeerConnectionFactoryInterface : public rtc::RefCountInterface {
 protected:
  ~PeerConnectionFactoryInterface() override {}
};

}  // namespace webrtc

#endif  // WEBRTC_API_PEERCONNECTIONINTERFACE_H_
