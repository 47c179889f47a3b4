#ifndef WEBRTC_BASE_MESSAGEDIGEST_H_
#define WEBRTC_BASE_MESSAGEDIGEST_H_

#include <stddef.h>

#include <string>

namespace rtc {

// Algorithm names.
extern const char DIGEST_MD5[];
extern const char DIGEST_SHA_1[];
extern const char DIGEST_SHA_224[];
extern const char DIGEST_SHA_256[];
extern const char DIGEST_SHA_384[];
extern const char DIGEST_SHA_512[];

// One running digest. One thread at a time.
class MessageDigest {
 public:
  static constexpr size_t kMaxSize = 64;  // bytes of the longest digest
  virtual ~MessageDigest() {}
  virtual size_t Size() const = 0;
  virtual void Update(const void* buf, size_t len) = 0;
  // Writes the digest into `buf` (at least Size() bytes) and starts over; returns the bytes
  // written, or 0 when `len` is too small.
  virtual size_t Finish(void* buf, size_t len) = 0;
};

class MessageDigestFactory {
 public:
  // Null for an unknown algorithm. The caller owns the result.
  static MessageDigest* Create(const std::string& alg);
};

// The raw digest of `input` into `output`; returns its size, or 0 (unknown algorithm, short
// output).
size_t ComputeDigest(MessageDigest* digest, const void* input, size_t in_len, void* output,
                     size_t out_len);
size_t ComputeDigest(const std::string& alg, const void* input, size_t in_len, void* output,
                     size_t out_len);
// The digest as lowercase hex; empty for an unknown algorithm.
std::string ComputeDigest(MessageDigest* digest, const std::string& input);
std::string ComputeDigest(const std::string& alg, const std::string& input);
bool ComputeDigest(const std::string& alg, const std::string& input, std::string* output);

// Lowercase hex MD5 of `input`.
inline std::string MD5(const std::string& input) {
  return ComputeDigest(DIGEST_MD5, input);
}

}  // namespace rtc

#endif  // WEBRTC_BASE_MESSAGEDIGEST_H_
