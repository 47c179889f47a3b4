/*
 * Gathers the text of a failed check, then prints it to stderr and aborts when the temporary dies,
 * after the caller's own text was streamed in.
 */
#include "webrtc/base/checks.h"

#include <stdio.h>
#include <stdlib.h>

namespace rtc {

FatalMessage::FatalMessage(const char* file, int line, const char* condition) {
  stream_ << "\n\n#\n# Fatal error in " << file << ", line " << line << "\n# Check failed: "
          << condition << "\n# ";
}

FatalMessage::~FatalMessage() {
  const std::string text = stream_.str();
  fprintf(stderr, "%s\n#\n", text.c_str());
  fflush(stderr);
  abort();
}

}  // namespace rtc
