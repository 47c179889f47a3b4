// ICE: STUN and TURN servers, the private namespace's addresses, candidates both ways and the
// agent's states.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "webrtc/api/jsepsessiondescription.h"
#include "webrtc/api/peerconnection_internal.h"
#include "webrtc/api/peerconnectionfactory.h"
#include "webrtc/base/logging.h"

namespace webrtc {

namespace {

std::string UrlEscape(const std::string& s) {
  rtc::GstOwned<gchar> e(g_uri_escape_string(s.c_str(), nullptr, FALSE));
  return e ? e.get() : "";
}

// "stun:host:port" -> "stun://host:port"; "turn:host:port?transport=udp" with credentials ->
// "turn://user:pass@host:port?transport=udp". Empty for anything else.
std::string ServerUrl(const std::string& uri, const std::string& user, const std::string& pass) {
  for (const char* scheme : {"stun:", "turn:", "turns:"}) {
    size_t n = strlen(scheme);
    if (uri.compare(0, n, scheme) != 0) continue;
    std::string rest = uri.substr(n);
    if (rest.compare(0, 2, "//") == 0) rest.erase(0, 2);
    std::string s(scheme, n - 1);
    if (s == "stun") return "stun://" + rest;
    return s + "://" + UrlEscape(user) + ":" + UrlEscape(pass) + "@" + rest;
  }
  return std::string();
}

}  // namespace

std::vector<std::string> NamespaceAddresses() {
  std::vector<std::string> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) continue;
    char text[INET_ADDRSTRLEN] = {0};
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

void PeerConnection::ApplyIceServers(const IceServers& servers) {
  for (const IceServer& server : servers) {
    std::vector<std::string> urls = server.urls;
    if (urls.empty() && !server.uri.empty()) urls.push_back(server.uri);
    for (const std::string& uri : urls) {
      std::string url = ServerUrl(uri, server.username, server.password);
      if (url.empty()) {
        LOG(LS_WARNING) << "PeerConnection: ignoring ICE server " << uri;
      } else if (url.compare(0, 5, "stun:") == 0) {
        g_object_set(webrtc_, "stun-server", url.c_str(), nullptr);
      } else {
        gboolean ok = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", url.c_str(), &ok);
        if (!ok) LOG(LS_WARNING) << "PeerConnection: TURN server refused: " << uri;
      }
    }
  }
}

bool PeerConnection::UpdateIce(const IceServers& configuration,
                               const MediaConstraintsInterface*) {
  return OnSignaling<bool>(factory_->signaling_thread(), [this, &configuration] {
    if (closed()) return false;
    ApplyIceServers(configuration);
    return true;
  });
}

bool PeerConnection::AddIceCandidate(const IceCandidateInterface* candidate) {
  return OnSignaling<bool>(factory_->signaling_thread(), [this, candidate] {
    std::string text;
    if (closed() || !candidate || !candidate->ToString(&text)) return false;
    if (candidate->sdp_mline_index() < 0) return false;
    const guint mline = static_cast<guint>(candidate->sdp_mline_index());
    // Waits behind a description being applied; before any remote description the element
    // keeps candidates itself.
    ChainOperation([this, mline, text](std::function<void()> done) {
      if (!closed()) g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, text.c_str());
      done();
    });
    return true;
  });
}

void PeerConnection::HandleIceState(int gst_state) {
  if (closed()) return;
  IceConnectionState state = static_cast<IceConnectionState>(gst_state);
  if (state == ice_state_ || state < kIceConnectionNew || state >= kIceConnectionMax) return;
  ice_state_ = state;
  if (state == kIceConnectionConnected || state == kIceConnectionCompleted) WatchRtcp();
  observer_->OnIceConnectionChange(state);
}

void PeerConnection::HandleGatheringState(int gst_state) {
  if (closed()) return;
  IceGatheringState state = static_cast<IceGatheringState>(gst_state);
  if (state == gathering_state_ || state < kIceGatheringNew || state > kIceGatheringComplete)
    return;
  gathering_state_ = state;
  observer_->OnIceGatheringChange(state);
}

void PeerConnection::HandleCandidate(unsigned mline, const std::string& candidate) {
  if (closed() || candidate.empty()) return;
  std::string mid = std::to_string(mline);
  if (mline < local_info_.media.size() && !local_info_.media[mline].mid.empty())
    mid = local_info_.media[mline].mid;
  JsepIceCandidate c(mid, static_cast<int>(mline), candidate);
  observer_->OnIceCandidate(&c);
}

}  // namespace webrtc
