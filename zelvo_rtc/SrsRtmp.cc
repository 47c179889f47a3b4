/*
 * Publishes or plays one RTMP stream through srs-librtmp. A non-blocking Publish starts SendLoop,
 * and the Write methods queue copies of their data for it; a blocking Publish connects on the
 * caller's thread and the Write methods send directly. Play starts RecvLoop, which hands packets
 * to the RtmpEvent listener. Close raises stop_, joins the loop threads and then destroys the
 * connection. conn_lock_ guards the connection in blocking mode, queue_lock_ the send list, and
 * thread_lock_ the thread handles and the order of Close against a reopen.
 */
#include "zelvo_rtc/SrsRtmp.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "vendors/srs/libs/srs_librtmp.h"
#include "webrtc/base/logging.h"

namespace {

// Connecting, the handshake and every command reply must arrive within this time.
const int kConnectTimeoutMs = 3000;
const int kSendTimeoutMs = 3000;
// A play read gives up after this long so that the loop can look at its stop event.
const int kPollTimeoutMs = 100;
// Both loops sleep this long on stop_ when there is nothing to do, so a Close ends the sleep
// early.
const int kIdleWaitMs = 50;
// Tested before adding, so dropping begins once 101 packets are queued. Video other than key
// frames is added regardless.
const size_t kMaxQueued = 100;

// A steady clock, so that a change of the system time cannot distort the rates.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Statistics over about one second of sent or received bytes.
class StatWindow {
 public:
  StatWindow() : start_(NowMs()) {}
  void Add(int bytes) { bytes_ += bytes; }
  // True (with the rate) once more than a second has passed; a new window starts then.
  bool Due(int* bytes_per_second) {
    // Looked at when a packet passes, so a window may be longer than a second and is divided by
    // its real length: 250000 bytes in 1250 ms give 200000 per second.
    int64_t elapsed = NowMs() - start_;
    if (elapsed <= 1000) return false;
    *bytes_per_second = static_cast<int>(bytes_ * 1000 / elapsed);
    start_ = NowMs();
    bytes_ = 0;
    return true;
  }

 private:
  int64_t start_;
  int64_t bytes_ = 0;
};

}  // namespace

// A manual-reset event, initially clear: once set it stays set for each later Wait until a new
// start resets it.
SrsRtmp::SrsRtmp(RtmpEvent* event) : event_(event), stop_(true, false) {}

SrsRtmp::~SrsRtmp() {
  Close();
  ClearSendList();
}

// Shortens a URL for the log. With "live/cam1?k=v" after the host, the query is cut first, so a
// slash inside it does not count, and then "cam1" goes, leaving "live". Text without a scheme
// gives an empty string.
std::string SrsRtmp::LogUrl(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::string();
  size_t host_end = url.find_first_of("/?", scheme + 3);
  if (host_end == std::string::npos) return url;
  std::string base = url.substr(0, host_end);
  if (url[host_end] == '?') return base;
  std::string path = url.substr(host_end + 1);
  path = path.substr(0, path.find('?'));
  size_t slash = path.rfind('/');
  // The last path segment is the stream name; it is left out with the query.
  if (slash == std::string::npos) return base + "/" + path;
  return base + "/" + path.substr(0, slash);
}

// Leaves rtmp_ connected to the application; the caller still has to start publishing or playing.
// On failure the connection is released and a nonzero code returned. conn_lock_ is held
// throughout, also across the nested RlsRtmp, so it must be recursive.
int SrsRtmp::Init(const char* url) {
  rtc::CritScope cs(&conn_lock_);
  LOG(LS_INFO) << "srs librtmp version: " << srs_version_major() << "." << srs_version_minor() << "."
               << srs_version_revision();
  RlsRtmp();
  rtmp_ = srs_rtmp_create(url);
  if (!rtmp_) return ERROR_SYSTEM_INVALID_ARGUMENT;
  srs_rtmp_set_timeout(rtmp_, kConnectTimeoutMs, kSendTimeoutMs);
  int ret = srs_rtmp_handshake(rtmp_);
  // Each step may take a whole time-out; a Close meanwhile should not wait for the next one.
  if (ret == 0 && stop_.Wait(0)) ret = ERROR_SOCKET_TIMEOUT;
  if (ret != 0) {
    LOG(LS_ERROR) << "simple handshake failed." << ret;
    RlsRtmp();
    return ret;
  }
  LOG(LS_INFO) << "simple handshake success";
  ret = srs_rtmp_connect_app(rtmp_);
  if (ret == 0 && stop_.Wait(0)) ret = ERROR_SOCKET_TIMEOUT;
  if (ret != 0) {
    LOG(LS_ERROR) << "connect vhost/app failed." << ret;
    RlsRtmp();
    return ret;
  }
  LOG(LS_INFO) << "connect vhost/app success";
  // The callers here pass url_'s own buffer, which needs no copy.
  if (url != url_.c_str()) url_ = url;
  return 0;
}

void SrsRtmp::RlsRtmp() {
  rtc::CritScope cs(&conn_lock_);
  // Makes repeated releases harmless, as after a failed Init followed by Close.
  if (!rtmp_) return;
  LOG(LS_INFO) << "destory rtmp for recv " << srs_utils_recv_bytes(rtmp_) << ", and send "
               << srs_utils_send_bytes(rtmp_);
  connected_ = false;
  srs_rtmp_destroy(rtmp_);
  rtmp_ = nullptr;
}

namespace {
// The wrapper whose loop runs on this thread. Close moves the thread handle away before it
// joins, so the handle cannot tell a loop thread from an owner's.
thread_local SrsRtmp* tls_loop_owner = nullptr;
}  // namespace

bool SrsRtmp::OnLoopThread() { return tls_loop_owner == this; }

void SrsRtmp::StopLoopFromOwner() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(thread_lock_);
    // A loop thread cannot join itself; StartLoop retires its handle instead.
    if (OnLoopThread()) return;
    running = thread_.joinable() || !retired_.empty();
  }
  // Called after thread_lock_ is released, because Close takes that lock itself. With no thread to
  // join, the queue is left as it is.
  if (running) Close();
}

// Close sets closed_ and stop_ under the same lock, so it comes either before a reopen, which then
// fails, or after it and joins the new thread. Its stop cannot be lost to the Reset below.
bool SrsRtmp::StartLoop(Loop loop) {
  std::lock_guard<std::mutex> lock(thread_lock_);
  if (OnLoopThread()) {
    // A reopen from inside OnClose: this thread ends by itself right after the call.
    if (closed_) return false;
    // Assigning over a joinable std::thread would terminate the program, so the running thread's
    // handle is put aside for Close to join.
    retired_.push_back(std::move(thread_));
  } else {
    closed_ = false;
  }
  stop_.Reset();
  thread_ = std::thread(loop == Loop::kSend ? &SrsRtmp::SendLoop : &SrsRtmp::RecvLoop, this);
  return true;
}

// In non-blocking mode true means that the thread was started; the outcome arrives through OnOpen
// or OnClose. In blocking mode true means that the stream is being published.
bool SrsRtmp::Publish(const char* url, bool block) {
  if (!url) {
    LOG(LS_ERROR) << "Publish" << ": " << "args error";
    return false;
  }
  StopLoopFromOwner();
  url_ = url;
  block_ = block;
  LOG(LS_INFO) << "Publish " << LogUrl(url_) << ", block=" << block;
  if (!block) return StartLoop(Loop::kSend);
  {
    std::lock_guard<std::mutex> lock(thread_lock_);
    if (OnLoopThread()) {
      // From inside OnClose: a Close that has begun meanwhile wins.
      if (closed_) return false;
    } else {
      closed_ = false;
    }
    stop_.Reset();
  }
  if (Init(url_.c_str()) != 0) return false;
  rtc::CritScope cs(&conn_lock_);
  // Init has let go of conn_lock_ by now, so a Close in between may have destroyed the connection.
  int ret = rtmp_ ? srs_rtmp_publish_stream(rtmp_) : -1;
  if (ret != 0) {
    LOG(LS_ERROR) << "publish stream " << LogUrl(url_) << " failed.";
    RlsRtmp();
    return false;
  }
  connected_ = true;
  LOG(LS_INFO) << "publish stream " << LogUrl(url_) << " success";
  return true;
}

bool SrsRtmp::Play(const char* url) {
  if (!url) {
    LOG(LS_ERROR) << "Play" << ": " << "args error";
    return false;
  }
  StopLoopFromOwner();
  url_ = url;
  LOG(LS_INFO) << "Play " << LogUrl(url_);
  return StartLoop(Loop::kRecv);
}

// Call it from an owner's thread, since it waits for the loop threads to end.
void SrsRtmp::Close() {
  LOG(LS_INFO) << "Close" << ": ";
  std::thread current;
  std::vector<std::thread> retired;
  {
    std::lock_guard<std::mutex> lock(thread_lock_);
    closed_ = true;
    stop_.Set();
    // The handles are taken out under the lock but joined outside it. A loop inside OnClose may be
    // calling Publish or Play, which needs thread_lock_, and would otherwise never finish.
    current = std::move(thread_);
    retired.swap(retired_);
  }
  if (current.joinable()) current.join();
  for (std::thread& t : retired) {
    if (t.joinable()) t.join();
  }
  // Only now is no loop thread using the connection.
  RlsRtmp();
  ClearSendList();
}

// Used by the blocking path under conn_lock_ and by the send loop's own thread. The three
// tolerated codes count as success, so that a repeated parameter set does not end the stream.
int SrsRtmp::writeRaw264(const char* data, int size, long dts, long pts) {
  if (!rtmp_) return -1;
  int ret = srs_h264_write_raw_frames(rtmp_, const_cast<char*>(data), size, static_cast<uint32_t>(dts),
                                      static_cast<uint32_t>(pts));
  if (ret == 0) return 0;
  if (srs_h264_is_dvbsp_error(ret)) {
    LOG(LS_WARNING) << "ignore drop video error, code" << ret;
    return 0;
  }
  if (srs_h264_is_duplicated_sps_error(ret)) {
    LOG(LS_WARNING) << "ignore duplicated sps, code=" << ret;
    return 0;
  }
  if (srs_h264_is_duplicated_pps_error(ret)) {
    LOG(LS_WARNING) << "ignore duplicated pps, code=" << ret;
    return 0;
  }
  LOG(LS_ERROR) << "send h264 raw data failed. ret=" << ret;
  return ret;
}

int SrsRtmp::SendPacket(SrsPacket* pkt) {
  char* data = reinterpret_cast<char*>(pkt->data);
  uint32_t ts = static_cast<uint32_t>(pkt->timestamp);
  if (!pkt->audio) return writeRaw264(data, pkt->size, static_cast<long>(pkt->timestamp), static_cast<long>(pkt->presentation));
  // For audio this field is not a time: 0 marks ADTS data from WriteAacAdts, and other values hold
  // the four bytes packed by WriteAudio.
  if (pkt->presentation == 0) return srs_audio_write_adts_frame(rtmp_, data, pkt->size, ts);
  char attr[4];
  // Reads back the bytes as WriteAudio copied them in, so the machine's byte order does not
  // matter.
  memcpy(attr, &pkt->presentation, sizeof(attr));
  return srs_audio_write_raw_frame(rtmp_, attr[0], attr[1], attr[2], attr[3], data, pkt->size, ts);
}

void SrsRtmp::SendLoop() {
  tls_loop_owner = this;
  int error = Init(url_.c_str());
  if (error != 0) {
    LOG(LS_ERROR) << "unable to connect to " << LogUrl(url_);
  } else if ((error = srs_rtmp_publish_stream(rtmp_)) != 0) {
    LOG(LS_ERROR) << "publish stream " << LogUrl(url_) << " failed.";
    RlsRtmp();
  } else {
    connected_ = true;
    if (event_) event_->OnOpen(url_.c_str());
    StatWindow window;
    while (rtmp_) {
      // The packet now belongs to this loop, so it is sent without queue_lock_ and writers are not
      // held up by the network. Each way out below frees it.
      SrsPacket* pkt = PopPacket();
      if (!pkt) {
        if (stop_.Wait(kIdleWaitMs)) break;
        continue;
      }
      // Checks for a stop between packets, at the price of about 1 ms per packet.
      if (stop_.Wait(1)) {
        FreePacket(pkt);
        break;
      }
      int ret = SendPacket(pkt);
      window.Add(pkt->size);
      int rate = 0;
      if (event_ && window.Due(&rate)) event_->OnStat(send_list_delay(), rate);
      FreePacket(pkt);
      if (ret != 0) {
        LOG(LS_ERROR) << "srs_write error " << ret << ", break loop";
        error = ret;
        break;
      }
    }
    // Must come before OnClose, where the listener may start a new loop that uses rtmp_ at once.
    // Packets not yet sent stay queued.
    RlsRtmp();
  }
  // A loop that a Close ended, even in the middle of connecting, reports nothing.
  if (error != 0 && event_ && !stop_.Wait(0)) event_->OnClose(error);
}

void SrsRtmp::RecvLoop() {
  tls_loop_owner = this;
  int error = Init(url_.c_str());
  if (error != 0) {
    LOG(LS_ERROR) << "unable to connect to " << LogUrl(url_);
  } else if ((error = srs_rtmp_play_stream(rtmp_)) != 0) {
    LOG(LS_ERROR) << "play stream " << LogUrl(url_) << " failed.";
  } else {
    connected_ = true;
    if (event_) event_->OnOpen(url_.c_str());
    LOG(LS_INFO) << "Playing " << LogUrl(url_);
    // The long time-out was needed for connecting. From here a silent stream returns after 100 ms,
    // so a stop is noticed soon.
    srs_rtmp_set_timeout(rtmp_, kPollTimeoutMs, kSendTimeoutMs);
    StatWindow window;
    while (rtmp_) {
      char type = 0;
      uint32_t timestamp = 0;
      char* data = nullptr;
      int size = 0;
      int ret = srs_rtmp_read_packet(rtmp_, &type, &timestamp, &data, &size);
      // No data yet is not an error, and the connection stays up.
      if (ret == ERROR_SOCKET_TIMEOUT) {
        if (stop_.Wait(kIdleWaitMs)) break;
        continue;
      }
      if (ret != 0) {
        LOG(LS_ERROR) << "srs read packet error " << ret << ", break";
        error = ret;
        break;
      }
      window.Add(size);
      if (event_) {
        // The data is deleted right after this call, so a listener that needs it later must copy
        // it.
        event_->OnRecvPacket(data, size, timestamp, type);
        int rate = 0;
        if (window.Due(&rate)) event_->OnStat(0, rate);
      }
      delete[] data;
      // A steady stream never times out; the stop request is looked at between packets too.
      if (stop_.Wait(0)) break;
    }
  }
  LOG(LS_INFO) << "Done Play!";
  // Covers every way out, including a refused play request, and precedes OnClose for the same
  // reason as in SendLoop.
  RlsRtmp();
  if (error != 0 && event_ && !stop_.Wait(0)) event_->OnClose(error);
}

// Copies the data, so the caller may reuse its buffer on return. Gives null for null or empty
// input and when memory runs out. Release the packet with FreePacket, which matches malloc with
// free and new with delete.
SrsPacket* SrsRtmp::NewPacket(const char* data, int size, int64_t timestamp, int64_t presentation, bool audio) {
  if (!data || size <= 0) return nullptr;
  uint8_t* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  if (!copy) return nullptr;
  memcpy(copy, data, static_cast<size_t>(size));
  return new SrsPacket{timestamp, presentation, audio, copy, size};
}

void SrsRtmp::FreePacket(SrsPacket* pkt) {
  if (!pkt) return;
  free(pkt->data);
  delete pkt;
}

// In non-blocking mode true means queued, not sent.
bool SrsRtmp::WriteRaw264(const char* data, int size, long dts, long pts, bool key) {
  if (block_) {
    rtc::CritScope cs(&conn_lock_);
    return rtmp_ && writeRaw264(data, size, dts, pts) == 0;
  }
  SrsPacket* pkt = NewPacket(data, size, dts, pts, false);
  if (!pkt) return false;
  int dropped = 0;
  {
    rtc::CritScope cs(&queue_lock_);
    // A key frame can be decoded without the frames before it, so this is the point where a
    // backlog can go: with 101 packets waiting, all of them, audio included, are dropped and the
    // key frame starts the list afresh.
    if (key && send_list_.size() > kMaxQueued) dropped = ClearSendList();
  }
  // Reported without queue_lock_ held, so a listener may write packets or take its own locks here.
  if (dropped > 0 && event_) event_->OnDropPacket(dropped);
  rtc::CritScope cs(&queue_lock_);
  send_list_.push_back(pkt);
  return true;
}

bool SrsRtmp::WriteAacAdts(const char* data, int size, long timestamp) {
  if (block_) {
    rtc::CritScope cs(&conn_lock_);
    return rtmp_ && srs_audio_write_adts_frame(rtmp_, const_cast<char*>(data), size,
                                               static_cast<uint32_t>(timestamp)) == 0;
  }
  SrsPacket* pkt = NewPacket(data, size, timestamp, 0, true);
  if (!pkt) return false;
  PushAudioPacket(pkt);
  return true;
}

bool SrsRtmp::WriteAudio(const char* data, int size, long timestamp, char sound_format, char sound_rate, char third,
                         char fourth) {
  // The third and fourth bytes go out as sound size and sound type in both modes.
  if (block_) {
    rtc::CritScope cs(&conn_lock_);
    if (!rtmp_) return false;
    int ret = srs_audio_write_raw_frame(rtmp_, sound_format, sound_rate, third, fourth, const_cast<char*>(data), size,
                                        static_cast<uint32_t>(timestamp));
    if (ret != 0) {
      LOG(LS_ERROR) << "send audio raw data failed. ret=" << ret;
      return false;
    }
    return true;
  }
  // Zeroed first, because the four bytes fill just half of it.
  int64_t attr = 0;
  char bytes[4] = {sound_format, sound_rate, third, fourth};
  memcpy(&attr, bytes, sizeof(bytes));
  SrsPacket* pkt = NewPacket(data, size, timestamp, attr, true);
  if (!pkt) return false;
  PushAudioPacket(pkt);
  return true;
}

// Takes ownership of the packet. On a full queue it gives up the oldest audio packet and leaves
// the video alone; if no audio is queued, nothing is dropped and the list grows.
void SrsRtmp::PushAudioPacket(SrsPacket* pkt) {
  if (!pkt) {
    LOG(LS_WARNING) << "args error ";
    return;
  }
  SrsPacket* removed = nullptr;
  {
    rtc::CritScope cs(&queue_lock_);
    if (send_list_.size() > kMaxQueued) {
      for (auto it = send_list_.begin(); it != send_list_.end(); ++it) {
        if ((*it)->audio) {
          removed = *it;
          send_list_.erase(it);
          break;
        }
      }
    }
  }
  if (removed) {
    if (event_) event_->OnDropPacket(1);
    FreePacket(removed);
  }
  rtc::CritScope cs(&queue_lock_);
  send_list_.push_back(pkt);
}

// On success the buffer passes to the caller, to be freed with delete[] as RecvLoop does.
// conn_lock_ is held for the whole read.
int SrsRtmp::ReadPacket(char** data, int& size, uint32_t& timestamp, char& type) {
  rtc::CritScope cs(&conn_lock_);
  if (!rtmp_) return -1;
  return srs_rtmp_read_packet(rtmp_, &type, &timestamp, data, &size);
}

// Returns the number of packets freed, which WriteRaw264 reports as dropped. It may be called with
// queue_lock_ already held.
int SrsRtmp::ClearSendList() {
  rtc::CritScope cs(&queue_lock_);
  int n = static_cast<int>(send_list_.size());
  for (SrsPacket* pkt : send_list_) FreePacket(pkt);
  send_list_.clear();
  if (n > 0) LOG(LS_INFO) << "ClearSendList clear " << n << " items";
  return n;
}

int SrsRtmp::send_list_size() {
  rtc::CritScope cs(&queue_lock_);
  return static_cast<int>(send_list_.size());
}

// The time span of the backlog: a first packet at 1000 and a last at 1400 give 400. Fewer than two
// packets have no span.
int SrsRtmp::send_list_delay() {
  rtc::CritScope cs(&queue_lock_);
  if (send_list_.size() < 2) return 0;
  return static_cast<int>(send_list_.back()->timestamp - send_list_.front()->timestamp);
}

SrsPacket* SrsRtmp::PopPacket() {
  rtc::CritScope cs(&queue_lock_);
  if (send_list_.empty()) return nullptr;
  SrsPacket* pkt = send_list_.front();
  send_list_.pop_front();
  return pkt;
}

// Takes the oldest packet of the wanted kind and leaves the order of the others unchanged. The
// caller must free it.
SrsPacket* SrsRtmp::PopPacket(bool audio) {
  rtc::CritScope cs(&queue_lock_);
  for (auto it = send_list_.begin(); it != send_list_.end(); ++it) {
    if ((*it)->audio == audio) {
      SrsPacket* pkt = *it;
      send_list_.erase(it);
      return pkt;
    }
  }
  return nullptr;
}
