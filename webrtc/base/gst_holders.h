#ifndef WEBRTC_BASE_GST_HOLDERS_H_
#define WEBRTC_BASE_GST_HOLDERS_H_

// Owning holders for GStreamer and GLib values, so a reference or a copy a call hands over is
// given back on every path. Header only: the components that include it link GStreamer.
//
// GstRef<T>: one reference on a GstObject (element, pad, clock, transceiver, ...). The pointer
// constructor and reset() adopt a reference the caller already owns (a "transfer full" result);
// GstRef<T>::Ref() takes a reference of its own (for a "transfer none" or floating pointer that
// must outlive the call). Copies take a reference each, so a holder can travel in a closure.
//
// GstOwned<T>: sole ownership of a value freed with one call (caps, buffers, samples,
// structures, promises, GErrors, GArrays, GLib strings, plain GObjects), adopted like GstRef.
// A type takes part through a GstFree<T> specialisation (a source may add its own for a type of
// a GStreamer library this header does not include); one without it does not compile, so a value
// is never freed with the wrong call. Other out-parameters fill a plain pointer a holder adopts.
//
// Not thread-safe themselves; GStreamer's own counts are.

#include <gst/gst.h>

#include <memory>
#include <utility>

namespace rtc {

template <class T>
class GstRef {
 public:
  GstRef() = default;
  explicit GstRef(T* adopted) : ptr_(adopted) {}
  static GstRef Ref(T* p) {
    if (p) gst_object_ref(p);
    return GstRef(p);
  }
  GstRef(const GstRef& other) : ptr_(other.ptr_) {
    if (ptr_) gst_object_ref(ptr_);
  }
  GstRef(GstRef&& other) noexcept : ptr_(other.release()) {}
  GstRef& operator=(GstRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GstRef() { reset(); }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Gives the reference up without dropping it; the caller owns it now.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  void reset(T* adopted = nullptr) {
    T* old = ptr_;
    ptr_ = adopted;
    if (old) gst_object_unref(old);
  }
  // For an out-parameter that returns a reference (g_object_get of an object property): drops
  // what is held and lets the call fill the holder.
  T** out() {
    reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

template <class T>
struct GstFree;  // one specialisation per type below

#define RTC_GST_FREE(Type, call)                \
  template <>                                   \
  struct GstFree<Type> {                        \
    void operator()(Type* p) const { call(p); } \
  }

RTC_GST_FREE(GstCaps, gst_caps_unref);
RTC_GST_FREE(GstBuffer, gst_buffer_unref);
RTC_GST_FREE(GstSample, gst_sample_unref);
RTC_GST_FREE(GstStructure, gst_structure_free);
RTC_GST_FREE(GstPromise, gst_promise_unref);
RTC_GST_FREE(GError, g_error_free);
RTC_GST_FREE(GArray, g_array_unref);
RTC_GST_FREE(gchar, g_free);
RTC_GST_FREE(GObject, g_object_unref);

#undef RTC_GST_FREE

template <class T>
using GstOwned = std::unique_ptr<T, GstFree<T>>;

}  // namespace rtc

#endif  // WEBRTC_BASE_GST_HOLDERS_H_
