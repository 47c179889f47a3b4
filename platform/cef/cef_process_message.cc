/*
 * Builds messages around a new argument list, or around a copy of an existing message's list.
 */
#include "platform/cef/cef_process_message.h"

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new CefRefCounted<CefProcessMessage>(name, CefListValue::Create());
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  return new CefRefCounted<CefProcessMessage>(name_, args_->Copy());
}
