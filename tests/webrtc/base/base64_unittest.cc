/*
 * Checks Base64 coding and the MD5 and SHA-1 digests against known vectors. The Base64 tests run
 * tables through both directions and through combinations of the parse, padding and termination
 * flags. The digest tests cover the one-call helpers, a context fed in pieces and a reusable
 * digest object. One case joins both halves by encoding a raw SHA-1 result.
 */
#include "webrtc/base/base64.h"

#include <string>

#include "gtest/gtest.h"
#include "webrtc/base/md5.h"
#include "webrtc/base/messagedigest.h"

namespace rtc {
namespace {

TEST(Base64Test, KnownVectorsBothWays) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encoded, Base64::Encode(c.plain));
    std::string decoded;
    size_t used = 0;
    EXPECT_TRUE(Base64::Decode(c.encoded, Base64::DO_STRICT, &decoded, &used)) << c.encoded;
    EXPECT_EQ(c.plain, decoded);
    // The consumed count includes the padding: "Zg==" yields one byte but uses all 4 characters.
    EXPECT_EQ(strlen(c.encoded), used);
  }
  // The explicit length is needed because the first byte is zero and a plain C string would end
  // there. The encoded form contains both '/' and '+', the two symbols of the alphabet that are
  // not letters or digits.
  const std::string binary("\x00\xff\xfe\x80\x7f", 5);
  EXPECT_EQ("AP/+gH8=", Base64::Encode(binary));
  EXPECT_EQ(binary, Base64::Decode("AP/+gH8=", Base64::DO_STRICT));
}

// A failed decode still hands over the bytes it decoded before the problem. In the first row the
// strict parser stops at the newline after "Zm9v", so it returns false with "foo" in the output.
// With DO_TERM_CHAR, "Zm8=xyz" succeeds because decoding may end at a character after the
// complete, padded group.
TEST(Base64Test, DecodeOptions) {
  struct Case {
    const char* input;
    Base64::DecodeFlags flags;
    bool ok;
    const char* result;
  } cases[] = {
      {"Zm9v\nYmFy", Base64::DO_STRICT, false, "foo"},
      {"Zm9v\nYmFy", Base64::DO_PARSE_WHITE | Base64::DO_PAD_YES | Base64::DO_TERM_BUFFER, true,
       "foobar"},
      {"Zm9v*YmFy", Base64::DO_PARSE_WHITE | Base64::DO_PAD_ANY | Base64::DO_TERM_BUFFER, false,
       "foo"},
      // Lax: anything outside the alphabet is skipped and padding is optional.
      {"Zm9v*Ym\r\nFy", Base64::DO_LAX, true, "foobar"},
      {"Zm8", Base64::DO_LAX, true, "fo"},
      {"Zm8", Base64::DO_STRICT, false, "fo"},
      {"Zm8=", Base64::DO_PARSE_STRICT | Base64::DO_PAD_NO | Base64::DO_TERM_ANY, false, "fo"},
      {"Zm8==", Base64::DO_STRICT, false, "fo"},
      {"Zm8=xyz", Base64::DO_PARSE_STRICT | Base64::DO_PAD_YES | Base64::DO_TERM_CHAR, true, "fo"},
      {"Z", Base64::DO_LAX, false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(c.ok, Base64::Decode(c.input, c.flags, &out, nullptr)) << c.input;
    EXPECT_EQ(c.result, out) << c.input;
  }
  // This check looks at alphabet characters alone, so the padding in "ab==" makes it fail.
  EXPECT_TRUE(Base64::IsBase64Encoded("abc+/09"));
  EXPECT_FALSE(Base64::IsBase64Encoded("ab=="));
}

TEST(DigestTest, KnownVectors) {
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", MD5(""));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", MD5("abc"));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", ComputeDigest(DIGEST_SHA_1, "abc"));
  EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
            ComputeDigest(DIGEST_SHA_1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
  // An unknown algorithm gives an empty string in the returning form and false in the form with an
  // output argument.
  EXPECT_EQ("", ComputeDigest("sha-0", "abc"));
  std::string out;
  EXPECT_FALSE(ComputeDigest("sha-0", "abc", &out));

  // The WebSocket accept value: Base64 of the raw SHA-1 of key + GUID.
  const std::string input = "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char raw[MessageDigest::kMaxSize];
  // The raw 20 bytes are encoded here, not their 40 hex digits. Six groups of three bytes give 24
  // characters, and the last two bytes give three more and one '=', 28 in all.
  size_t n = ComputeDigest(DIGEST_SHA_1, input.data(), input.size(), raw, sizeof(raw));
  ASSERT_EQ(20u, n);
  std::string accept;
  Base64::EncodeFromArray(raw, n, &accept);
  EXPECT_EQ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", accept);
  EXPECT_EQ(0u, ComputeDigest(DIGEST_SHA_1, "x", 1, raw, 19));  // output too small
}

TEST(DigestTest, Md5ContextInPiecesMatchesOneGo) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  MD5Context ctx;
  MD5Init(&ctx);
  // The text has 43 characters, so the loop feeds six pieces of 7 and a last piece of 1. None of
  // them fills a 64-byte MD5 block, so the context must carry the bytes over between calls.
  for (size_t i = 0; i < text.size(); i += 7) {
    std::string piece = text.substr(i, 7);
    MD5Update(&ctx, reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  }
  uint8_t digest[16];
  MD5Final(&ctx, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    // The high half of the byte goes first: 0x9e becomes '9' and then 'e'.
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  EXPECT_EQ("9e107d9d372bb6826bd81d3542a419d6", hex);

  // A reused digest object starts over after Finish.
  std::unique_ptr<MessageDigest> md5(MessageDigestFactory::Create(DIGEST_MD5));
  ASSERT_TRUE(md5);
  EXPECT_EQ(16u, md5->Size());
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", ComputeDigest(md5.get(), "abc"));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", ComputeDigest(md5.get(), "abc"));
}

}  // namespace
}  // namespace rtc
