#ifndef WEBRTC_BASE_SCOPED_PTR_H_
#define WEBRTC_BASE_SCOPED_PTR_H_

#include <memory>

namespace rtc {

// Sole ownership; scoped_ptr<T[]> deletes with delete[].
template <class T, class D = std::default_delete<T>>
using scoped_ptr = std::unique_ptr<T, D>;

}  // namespace rtc

#endif  // WEBRTC_BASE_SCOPED_PTR_H_
