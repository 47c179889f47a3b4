/*
 * Computes message digests through OpenSSL's EVP interface, chosen by name, and gives them raw or
 * as lowercase hex. A name is looked up as an EVP_MD, the factory starts a context on it, and the
 * ComputeDigest overloads feed that object once and finish it, the string ones ending in Hex.
 * Finish restarts the context, so one object can serve several inputs in turn. The MD5Init,
 * MD5Update and MD5Final functions stand apart and keep their state inside the caller's
 * MD5Context.
 */
#include "webrtc/base/messagedigest.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <memory>
#include <new>

#include "webrtc/base/md5.h"

namespace rtc {

const char DIGEST_MD5[] = "md5";
const char DIGEST_SHA_1[] = "sha-1";
const char DIGEST_SHA_224[] = "sha-224";
const char DIGEST_SHA_256[] = "sha-256";
const char DIGEST_SHA_384[] = "sha-384";
const char DIGEST_SHA_512[] = "sha-512";

namespace {

// The match is exact: "sha-1" is found, while "SHA-1" and "sha1" give null. The returned method
// belongs to OpenSSL and is not freed here.
const EVP_MD* LookupMd(const std::string& alg) {
  if (alg == DIGEST_MD5) return EVP_md5();
  if (alg == DIGEST_SHA_1) return EVP_sha1();
  if (alg == DIGEST_SHA_224) return EVP_sha224();
  if (alg == DIGEST_SHA_256) return EVP_sha256();
  if (alg == DIGEST_SHA_384) return EVP_sha384();
  if (alg == DIGEST_SHA_512) return EVP_sha512();
  return nullptr;
}

// Owns ctx_, which must arrive already initialised for md_; md_ is only borrowed.
class OpenSSLDigest : public MessageDigest {
 public:
  OpenSSLDigest(const EVP_MD* md, EVP_MD_CTX* ctx) : md_(md), ctx_(ctx) {}
  ~OpenSSLDigest() override { EVP_MD_CTX_free(ctx_); }

  size_t Size() const override { return static_cast<size_t>(EVP_MD_get_size(md_)); }
  void Update(const void* buf, size_t len) override { EVP_DigestUpdate(ctx_, buf, len); }
  size_t Finish(void* buf, size_t len) override {
    // Returns before the context is touched, so the data fed so far survives and Finish can be
    // retried with a larger buffer.
    if (len < Size())
      return 0;
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(ctx_, static_cast<unsigned char*>(buf), &written) != 1)
      written = 0;
    // A finalised context takes no more data until it is initialised again.
    EVP_DigestInit_ex(ctx_, md_, nullptr);
    return written;
  }

 private:
  const EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

// Two digits per byte, high half first: 0x3f gives '3' (0x3f >> 4 = 3), then 'f' (0x3f & 15 = 15).
std::string Hex(const unsigned char* bytes, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

MessageDigest* MessageDigestFactory::Create(const std::string& alg) {
  const EVP_MD* md = LookupMd(alg);
  if (md == nullptr)
    return nullptr;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr)
    return nullptr;
  if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    // No OpenSSLDigest owns the context yet, so it has to be freed by hand.
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  return new OpenSSLDigest(md, ctx);
}

size_t ComputeDigest(MessageDigest* digest, const void* input, size_t in_len, void* output,
                     size_t out_len) {
  digest->Update(input, in_len);
  return digest->Finish(output, out_len);
}

size_t ComputeDigest(const std::string& alg, const void* input, size_t in_len, void* output,
                     size_t out_len) {
  std::unique_ptr<MessageDigest> digest(MessageDigestFactory::Create(alg));
  return digest ? ComputeDigest(digest.get(), input, in_len, output, out_len) : 0;
}

std::string ComputeDigest(MessageDigest* digest, const std::string& input) {
  unsigned char out[MessageDigest::kMaxSize];
  size_t n = ComputeDigest(digest, input.data(), input.size(), out, sizeof(out));
  return Hex(out, n);
}

std::string ComputeDigest(const std::string& alg, const std::string& input) {
  std::string output;
  ComputeDigest(alg, input, &output);
  return output;
}

// An unknown algorithm leaves *output untouched, which is why the overload above returns its still
// empty string.
bool ComputeDigest(const std::string& alg, const std::string& input, std::string* output) {
  std::unique_ptr<MessageDigest> digest(MessageDigestFactory::Create(alg));
  if (!digest)
    return false;
  *output = ComputeDigest(digest.get(), input);
  return true;
}

// MD5Context carries OpenSSL's MD5 state in place, so it stays a plain value. The MD5_* calls
// are deprecated in OpenSSL 3 but remain the allocation-free interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(sizeof(MD5_CTX) <= sizeof(MD5Context::state), "MD5Context too small");
static_assert(alignof(MD5_CTX) <= 8, "MD5Context misaligned");

void MD5Init(MD5Context* context) {
  // Placement new builds the MD5_CTX inside the caller's bytes, so nothing needs freeing; the two
  // functions below rely on this having run.
  MD5_Init(new (context->state) MD5_CTX);
}

void MD5Update(MD5Context* context, const uint8_t* data, size_t len) {
  MD5_Update(reinterpret_cast<MD5_CTX*>(context->state), data, len);
}

void MD5Final(MD5Context* context, uint8_t digest[16]) {
  MD5_Final(digest, reinterpret_cast<MD5_CTX*>(context->state));
}
#pragma GCC diagnostic pop

}  // namespace rtc
