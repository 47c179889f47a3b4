#ifndef ZELVO_RTC_HTTPSTREAM_H_
#define ZELVO_RTC_HTTPSTREAM_H_

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <map>
#include <string>

#include "webrtc/base/criticalsection.h"
#include "webrtc/base/url.h"
#include "zelvo_rtc/IReadStream.h"

// A media resource over plain HTTP/1.1 read as a file with random access: every byte received
// goes into a temporary cache file of the resource's size at its own offset, and reads are
// served from the cache where it holds the bytes and by range requests where it does not.
//
// Threading: Open, Read, Seek and SaveTo come from the stream user's thread (the player's
// reader) and are serialised by lock_. Close may come from another thread to end a Read blocked
// in the network: it shuts the socket down first, without the lock, then takes the lock to drop
// the cache once that Read has returned.
class HttpStream : public IReadStream {
 public:
  // Reasons for dropping the connection, as logged.
  enum ResetReason { kSocketError = 0, kUserClose = 1, kRequireSeek = 2, kHttpError = 3 };
  // Longest response header taken; a longer one is an error.
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  // Request rounds in a row that bring no byte before Read gives up.
  static constexpr int kMaxFailedRounds = 4;

  HttpStream();
  ~HttpStream() override;
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  bool Open(const char* url) override;
  bool Close() override;
  int Read(char* buffer, int length) override;
  int Seek(int64_t offset, int whence) override;
  int64_t pos() const override { return pos_; }
  uint64_t size() const override { return size_; }

  // The size is known and one segment covers the whole resource.
  bool isCached() const;
  // Copies the complete cache to `path`; false before the download is complete.
  bool SaveTo(const char* path);
  // Start of the segment with start <= offset <= end, or -1.
  int64_t GetSegment(int64_t offset) const;
  // One GET from `offset` (a range request when it is not 0); on success the socket stands at
  // the first body byte, which belongs at `offset`.
  bool HttpGet(int64_t offset);
  void resetHttp(int reason);

  static const char* ResetReasonStr(int reason);
  // The cache file's name prefix for a URL path: its last component, reduced to characters
  // safe in a file name, then ".tmp".
  static std::string CacheFilePrefix(const std::string& path);

  const std::string& cache_path() const { return cache_path_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }
  const std::map<uint64_t, uint64_t>& segments() const { return segments_; }

  // Parses a response header (status line and fields, ending with the empty line) into the
  // status and fields; false when the status line is not HTTP/1.x. Used on every response.
  static bool ParseResponseHeader(const std::string& header, int* status,
                                  std::map<std::string, std::string>* fields);
  // "bytes first-last/total" with 0 <= first <= last < total; false otherwise.
  static bool ParseContentRange(const std::string& value, int64_t* first, int64_t* last,
                                int64_t* total);
  // A decimal length with nothing else in it, below 2^62; false otherwise.
  static bool ParseLength(const std::string& value, uint64_t* length);

 private:
  bool Connect();
  bool SendRequest(int64_t offset);
  bool ReceiveHeader(std::string* header);
  bool CheckResponse(const std::string& header, int64_t offset);
  bool MakeCacheFile();
  void CloseCache();
  int ReadLocked(char* buffer, int length);
  int ReadFromCache(char* buffer, int wanted);
  int ReadFromNet(char* buffer, int wanted);
  void MergeNextSegment();
  std::map<uint64_t, uint64_t>::iterator NextSegment();

  uint64_t size_ = 0;
  int64_t pos_ = 0;
  int64_t segment_ = 0;
  FILE* cache_file_ = nullptr;  // owned
  std::string cache_path_;
  std::map<uint64_t, uint64_t> segments_;
  rtc::Url<char> resource_url_;
  std::map<std::string, std::string> headers_;
  std::atomic<int> sock_{-1};
  // Set by Close before it shuts the socket down, so a Read in progress does not reconnect.
  std::atomic<bool> closing_{false};
  rtc::CriticalSection lock_;
  // Guards closing and shutting down sock_ so Close never shuts a descriptor number that the
  // reader has closed and the system has handed out again; never held across a blocking call.
  rtc::CriticalSection sock_lock_;
};

#endif  // ZELVO_RTC_HTTPSTREAM_H_
