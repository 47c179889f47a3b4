/*
 * Identifies what a screencast captures by wrapping window and desktop ids in one tagged value.
 * The constructor chosen sets the tag, and callers check it before using the matching id.
 */
#ifndef WEBRTC_MEDIA_BASE_SCREENCASTID_H_
#define WEBRTC_MEDIA_BASE_SCREENCASTID_H_

#include <stdint.h>

namespace rtc {

typedef intptr_t WindowT;

class WindowId {
 public:
  WindowId() : id_(0) {}
  explicit WindowId(WindowT id) : id_(id) {}
  WindowT id() const { return id_; }
  // Zero is reserved as "no window", which is also what the default constructor stores.
  bool IsValid() const { return id_ != 0; }

 private:
  WindowT id_;
};

class DesktopId {
 public:
  DesktopId() : id_(0), index_(-1) {}
  DesktopId(intptr_t id, int index) : id_(id), index_(index) {}
  intptr_t id() const { return id_; }
  int index() const { return index_; }

 private:
  intptr_t id_;
  int index_;
};

}  // namespace rtc

namespace cricket {

// What a screencast captures: one window or one screen.
class ScreencastId {
 public:
  enum Type { INVALID = 0, WINDOW = 1, DESKTOP = 2 };

  ScreencastId() : type_(INVALID) {}
  // The tag records only the kind of id: a default WindowId still yields WINDOW, so validity has
  // to be checked on window() itself.
  explicit ScreencastId(const rtc::WindowId& id) : type_(WINDOW), window_(id) {}
  explicit ScreencastId(const rtc::DesktopId& id) : type_(DESKTOP), desktop_(id) {}

  Type type() const { return type_; }
  const rtc::WindowId& window() const { return window_; }
  const rtc::DesktopId& desktop() const { return desktop_; }
  bool IsWindow() const { return type_ == WINDOW; }
  bool IsDesktop() const { return type_ == DESKTOP; }

 private:
  // Both ids are always present; the one the tag does not select keeps its default value.
  Type type_;
  rtc::WindowId window_;
  rtc::DesktopId desktop_;
};

}  // namespace cricket

#endif  // WEBRTC_MEDIA_BASE_SCREENCASTID_H_
