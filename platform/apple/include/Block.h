#ifndef PLATFORM_APPLE_INCLUDE_BLOCK_H_
#define PLATFORM_APPLE_INCLUDE_BLOCK_H_

#include "objc/blocks_runtime.h"

#endif  // PLATFORM_APPLE_INCLUDE_BLOCK_H_
