// Usage: logview_run <folder> <file count> <text>
// Sets up logging as the host does, writes one INFO line and one trace line with <text>, exits.
#include <stdlib.h>

#include "webrtc/base/logging.h"
#include "webrtc/system_wrappers/include/trace.h"
#include "zelvo_rtc/logview_stream.h"

int main(int argc, char** argv) {
  if (argc != 4)
    return 2;
  zelvo_rtc::InitLog(argv[1], rtc::LS_INFO, atoi(argv[2]));
  LOG(LS_INFO) << "line from " << argv[3];
  WEBRTC_TRACE(webrtc::kTraceWarning, webrtc::kTraceVoice, 0, "trace from %s", argv[3]);
  return 0;
}
