/*
 * Serves the room handler's per-member media calls by turning a member's id into a numeric feed
 * and acting on the shared muxed listener. A lookup in the member table comes first, then
 * ParseFeedId, then a request or a table read in muxed_. SubscribeMedia instead makes a separate
 * receive handle, kept in subscribers_ until UnSubscribeMedia finds it by handle id. Volume and
 * statistics take an empty id too: for volume it selects the local stream, for statistics both the
 * publisher and the listener.
 */
#include "zelvo_rtc/janus_plugin_video_room_handler.h"

#include "webrtc/api/audiotrack.h"
#include "webrtc/base/logging.h"
#include "webrtc/base/refcount.h"
#include "zelvo_rtc/janus_client2.h"
#include "zelvo_rtc/janus_plugin_video_room_util.h"

namespace zelvo_rtc {

using namespace video_room;

namespace {

// The audio source behind a track of our kit, or null.
webrtc::AudioSourceInterface* SourceOf(webrtc::AudioTrackInterface* track) {
  // A null track passes through the cast as null, so callers can hand over the result of a failed
  // track lookup unchecked.
  webrtc::AudioTrack* kit_track = dynamic_cast<webrtc::AudioTrack*>(track);
  return kit_track ? kit_track->GetSource() : nullptr;
}

}  // namespace

// ---- Member media -------------------------------------------------------------------------------

// Every member record exists only while the muxed listener does, so a member found in the table
// has its media through that listener.

bool JanusPluginVideoRoomHandler::SetMemberMedia(const char* id, const MediaInfo& media) {
  ZV_DCHECK_ON_SIGNAL();
  rtc::scoped_refptr<PublisherReceiveHandler> record = id ? getMember(id) : nullptr;
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "SetMemberMedia noSuch user " << id;
    return false;
  }
  LOG(LS_INFO) << ToString() << ": " << "SetMemberMedia " << id << ", " << media.ToString();
  // The data flag alone does not keep a feed: audio false, video false and data true takes the
  // removal branch below.
  bool wanted = media.audio || media.video;
  uint64_t feed = 0;
  if (!ParseFeedId(id, &feed))
    return false;
  // The results of Configure and Remove are not passed on. True means that the member is known and
  // its id is a number, not that the gateway agreed.
  if (wanted)
    muxed_->Configure(feed, media);
  else if (muxed_->GetFeed(feed))
    muxed_->Remove(feed);
  return true;
}

// The own id is answered from the publish flags, any other from the listener's feed table. Once
// the listener has joined, that table follows the gateway's replies, so a read just after
// SetMemberMedia can still give the previous media.
bool JanusPluginVideoRoomHandler::GetMemberMedia(const char* id, MediaInfo& out, bool* none) {
  ZV_DCHECK_ON_SIGNAL();
  if (IsMe(id)) {
    LOG(LS_VERBOSE) << ToString() << ": " << "GetMemberMedia return MyInfo";
    out.audio = publish_audio_;
    out.video = publish_video_;
    out.data = true;
    if (none)
      *none = !publish_audio_ && !publish_video_;
    return true;
  }
  rtc::scoped_refptr<PublisherReceiveHandler> record = getMember(id);
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "GetMemberMedia noSuch user " << id;
    return false;
  }
  uint64_t feed = 0;
  MediaInfo* media = ParseFeedId(id, &feed) ? muxed_->GetFeed(feed) : nullptr;
  if (!media)
    return false;
  // Copied out because the pointer leads into the listener's map. On the failing paths the
  // caller's value stays untouched.
  out = *media;
  if (none)
    *none = !media->audio && !media->video;
  return true;
}

bool JanusPluginVideoRoomHandler::OpenMemberMedia(const char* id) {
  rtc::scoped_refptr<PublisherReceiveHandler> record = id ? getMember(id) : nullptr;
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "OpenMemberMedia noSuch user " << id;
    return false;
  }
  uint64_t feed = 0;
  // A feed already in the table gives false and sends nothing; its media is changed through
  // SetMemberMedia.
  if (!ParseFeedId(id, &feed) || muxed_->GetFeed(feed))
    return false;
  return muxed_->Add(feed);
}

bool JanusPluginVideoRoomHandler::CloseMemberMedia(const char* id) {
  rtc::scoped_refptr<PublisherReceiveHandler> record = id ? getMember(id) : nullptr;
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "CloseMemberMedia noSuch user " << id;
    return false;
  }
  uint64_t feed = 0;
  // A member whose feed is not in the table is already closed, so the call still returns true.
  if (ParseFeedId(id, &feed) && muxed_->GetFeed(feed))
    muxed_->Remove(feed);
  return true;
}

bool JanusPluginVideoRoomHandler::hasMemberMedia(const char* id) {
  rtc::scoped_refptr<PublisherReceiveHandler> record = id ? getMember(id) : nullptr;
  if (!record) {
    LOG(LS_WARNING) << ToString() << ": " << "hasMemberMedia noSuch user " << id;
    return false;
  }
  uint64_t feed = 0;
  return ParseFeedId(id, &feed) && muxed_->GetFeed(feed) != nullptr;
}

bool JanusPluginVideoRoomHandler::SubscribeMedia(const char* id, const MediaInfo& media) {
  ZV_DCHECK_ON_SIGNAL();
  if (!media.audio && !media.video) {
    LOG(LS_WARNING) << ToString() << ": " << "SubscribeMedia args error " << id << ","
                    << media.ToString();
    return false;
  }
  IdName member;
  if (!getMember(id, member) || !client_) {
    LOG(LS_WARNING) << ToString() << ": " << "SubscribeMedia noSuch user " << id;
    return false;
  }
  LOG(LS_INFO) << ToString() << ": " << "SubscribeMedia " << id << ", " << media.ToString();
  // Each call makes another handle, even for a member that already has one. The new object starts
  // with no references, so it goes straight into a scoped_refptr; subscribers_ then keeps it for
  // UnSubscribeMedia.
  rtc::scoped_refptr<PublisherReceiveHandler> record =
      new rtc::RefCountedObject<PublisherReceiveHandler>(this);
  record->set_extra(true);
  record->member() = member;
  // Member and media are set before AttachPlugin, so that the handle already knows what to ask for
  // when the attach completes.
  record->Configure(media);
  client_->AttachPlugin(record.get());
  subscribers_.push_back(record);
  return true;
}

bool JanusPluginVideoRoomHandler::UnSubscribeMedia(const char* handle_id) {
  ZV_DCHECK_ON_SIGNAL();
  std::string wanted = handle_id ? handle_id : "";
  bool removed = false;
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    if ((*it)->handle_id() != wanted) {
      ++it;
      continue;
    }
    // This reference keeps the handle alive after the erase, which drops the list's own, so Close
    // and clear_owner still have an object to work on.
    rtc::scoped_refptr<PublisherReceiveHandler> record = *it;
    it = subscribers_.erase(it);
    record->Close();
    record->clear_owner();
    removed = true;
  }
  return removed;
}

// Returns true only if a source took the volume. A missing stream, a stream without an audio track
// and a track of another implementation all end in false.
bool JanusPluginVideoRoomHandler::SetVolume(const char* id, float volume) {
  ZV_DCHECK_ON_SIGNAL();
  webrtc::MediaStreamInterface* stream = nullptr;
  bool known = true;
  if (id && *id) {
    if (muxed_) {
      stream = muxed_->GetRemoteStream(id);
    } else {
      LOG(LS_WARNING) << ToString() << ": " << "unable to find member with " << id;
      known = false;
    }
  } else {
    LOG(LS_INFO) << ToString() << ": " << "set local volume " << volume;
    stream = local_stream_.get();
  }
  bool result = false;
  if (known && stream) {
    webrtc::AudioSourceInterface* source = SourceOf(GetFirstAudioTrack(stream));
    if (source) {
      source->SetVolume(volume);
      result = true;
    }
  }
  LOG(LS_INFO) << ToString() << ": " << "SetVolume " << id << "," << volume << " return "
               << (result ? 1 : 0);
  return result;
}

int JanusPluginVideoRoomHandler::GetSingalLevels(std::map<std::string, int>& levels) {
  ZV_DCHECK_ON_SIGNAL();
  levels.clear();
  int level = 0;
  webrtc::AudioTrackInterface* track = GetFirstAudioTrack(local_stream_.get());
  if (track && track->GetSignalLevel(&level)) {
    levels[my_info_.id] = level;
    LOG(LS_VERBOSE) << ToString() << ": " << my_info_.id << " Level: " << level;
  }
  for (auto& entry : members_) {
    track = GetFirstAudioTrack(entry.second->GetRemoteStream());
    // A track that gives no reading is left out rather than entered as zero, so the returned count
    // can be smaller than the number of members.
    if (track && track->GetSignalLevel(&level))
      levels[entry.first] = level;
  }
  LOG(LS_VERBOSE) << ToString() << ": " << " GetSingalLevels return " << levels.size()
                  << " items";
  return static_cast<int>(levels.size());
}

// ---- Member statistics --------------------------------------------------------------------------

bool JanusPluginVideoRoomHandler::StartMemberStats(const char* id, int interval_ms) {
  ZV_DCHECK_ON_SIGNAL();
  if (!id || !*id) {
    // An empty id means everyone: the interval is remembered and applied to both this handle and
    // the listener, while the result reports this handle alone.
    stats_interval_ = interval_ms;
    bool result = loadStats(interval_ms);
    if (muxed_)
      muxed_->loadStats(interval_ms);
    return result;
  }
  if (IsMe(id))
    return loadStats(interval_ms);
  // The listener has one statistics interval for its whole connection, so naming one member
  // changes it for all the feeds received there.
  return muxed_ ? muxed_->loadStats(interval_ms) : false;
}

bool JanusPluginVideoRoomHandler::StopMemberStats(const char* id) {
  ZV_DCHECK_ON_SIGNAL();
  // Stopping is a start with the interval -1. With an empty id, that -1 also replaces the
  // remembered interval.
  return StartMemberStats(id, -1);
}

const MemberStats* JanusPluginVideoRoomHandler::GetMemberStats(const char* id) {
  ZV_DCHECK_ON_SIGNAL();
  if (IsMe(id))
    return GetStats();
  rtc::scoped_refptr<PublisherReceiveHandler> record = getMember(id);
  if (!record)
    return nullptr;
  return muxed_->GetStats(id);
}

}  // namespace zelvo_rtc
