#ifndef WEBRTC_BASE_HELPERS_H_
#define WEBRTC_BASE_HELPERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace rtc {

// Random values from the system's cryptographic generator; any thread. Every character of a
// random string is drawn uniformly from its table.

// Kept for callers that seed; the generator needs no seed, so these only report success.
bool InitRandom(int seed);
bool InitRandom(const char* seed, size_t len);

// `length` characters of the Base64 alphabet.
std::string CreateRandomString(size_t length);
bool CreateRandomString(size_t length, std::string* str);
// `length` characters of `table` (1 to 256 characters); false (and `str` empty) otherwise.
bool CreateRandomString(size_t length, const std::string& table, std::string* str);
// `length` random bytes.
bool CreateRandomData(size_t length, std::string* data);

// A version 4 UUID: 8-4-4-4-12 lowercase hex digits.
std::string CreateRandomUuid();

uint32_t CreateRandomId();
uint64_t CreateRandomId64();
uint32_t CreateRandomNonZeroId();
// In [0, 1).
double CreateRandomDouble();

}  // namespace rtc

#endif  // WEBRTC_BASE_HELPERS_H_
