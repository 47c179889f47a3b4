// Remote streams and tracks, rebuilt from each remote description's msid lines, and the m-line
// and SSRC maps the received media is sorted by.

#include "webrtc/api/mediastream.h"
#include "webrtc/api/peerconnection_internal.h"
#include "webrtc/api/peerconnectionfactory.h"

namespace webrtc {

// Matches the streams held by label against the m-lines that currently send. A label that no
// longer sends is dropped, a new one gets a stream, and a kept one has only its tracks adjusted,
// so objects the application already holds stay valid.
void PeerConnection::UpdateRemoteStreams(const SdpInfo& info) {
  std::map<std::string, std::vector<int>> wanted;  // label -> m-lines
  for (size_t i = 0; i < info.media.size(); ++i)
    if (info.media[i].sends()) wanted[info.media[i].stream_label].push_back(static_cast<int>(i));

  // Changes are only collected while the mutex is held; the observer hears of them after the
  // unlock, so its callbacks may call back into code that takes the same mutex.
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> removed, added;
  std::unique_lock<std::mutex> lock(core_->mutex);
  for (auto it = remote_streams_.begin(); it != remote_streams_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    removed.push_back(it->second);
    it = remote_streams_.erase(it);
  }
  // Every m-line mapping is rebuilt from the description; tracks of kept streams are reused.
  std::map<int, rtc::scoped_refptr<VideoTrack>> video;
  std::map<int, rtc::scoped_refptr<RemoteAudioSource>> audio;
  for (auto& entry : wanted) {
    // Indexing inserts a null entry for an unknown label, which is how a new stream is told from a
    // kept one.
    rtc::scoped_refptr<MediaStreamInterface>& stream = remote_streams_[entry.first];
    bool is_new = !stream;
    if (is_new) stream = MediaStream::Create(entry.first).get();
    std::set<std::string> ids;
    for (int mline : entry.second) {
      const SdpMedia& m = info.media[mline];
      ids.insert(m.track_id);
      if (m.kind == "video") {
        rtc::scoped_refptr<VideoTrackInterface> t = stream->FindVideoTrack(m.track_id);
        rtc::scoped_refptr<VideoTrack> vt;
        auto old = core_->remote_video.find(mline);
        if (t && old != core_->remote_video.end() && old->second.get() == t.get()) {
          vt = old->second;
        } else if (!t) {
          vt = VideoTrack::Create(m.track_id);
          stream->AddTrack(vt.get());
        } else {
          for (auto& e : core_->remote_video)
            if (e.second.get() == t.get()) vt = e.second;
        }
        if (vt) video[mline] = vt;
      } else {
        rtc::scoped_refptr<AudioTrackInterface> t = stream->FindAudioTrack(m.track_id);
        if (!t) {
          rtc::scoped_refptr<RemoteAudioSource> src =
              RemoteAudioSource::Create(factory_->getVoiceEngine());
          stream->AddTrack(AudioTrack::Create(m.track_id, src.get()).get());
          audio[mline] = src;
        } else {
          // The casts rely on the branch above, which gives remote audio tracks a
          // RemoteAudioSource.
          AudioSourceInterface* src = static_cast<AudioTrack*>(t.get())->GetSource();
          audio[mline] = static_cast<RemoteAudioSource*>(src);
        }
      }
    }
    for (auto& t : stream->GetAudioTracks())
      if (!ids.count(t->id())) stream->RemoveTrack(t.get());
    for (auto& t : stream->GetVideoTracks())
      if (!ids.count(t->id())) stream->RemoveTrack(t.get());
    if (is_new) added.push_back(stream);
  }
  // After the swap the locals hold the old maps, so their references are released when the
  // function returns, past the unlock.
  core_->remote_video.swap(video);
  core_->remote_audio.swap(audio);
  core_->remote_ssrc_mline.clear();
  // An SSRC listed under two m-lines maps to the later one.
  for (size_t i = 0; i < info.media.size(); ++i)
    for (uint32_t ssrc : info.media[i].ssrcs)
      core_->remote_ssrc_mline[ssrc] = static_cast<int>(i);
  lock.unlock();
  for (auto& s : removed) observer_->OnRemoveStream(s.get());
  for (auto& s : added) observer_->OnAddStream(s.get());
}

}  // namespace webrtc
