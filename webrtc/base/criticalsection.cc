#include "webrtc/base/criticalsection.h"
