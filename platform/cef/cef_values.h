#ifndef PLATFORM_CEF_CEF_VALUES_H_
#define PLATFORM_CEF_CEF_VALUES_H_

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

enum CefValueType {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};

// Immutable block of bytes.
class CefBinaryValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t size);

  size_t GetSize() const { return data_.size(); }
  // Copies up to buffer_size bytes from data_offset on; returns the number copied.
  size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) const;
  const std::vector<uint8_t>& bytes() const { return data_; }

 protected:
  explicit CefBinaryValue(std::vector<uint8_t> data) : data_(std::move(data)) {}

 private:
  std::vector<uint8_t> data_;
};

class CefListValue;
class CefDictionaryValue;

// One stored entry of a list or dictionary. Containers are held by reference, as the framework's
// getters hand out the stored container itself.
using CefValueEntry = std::variant<std::monostate,  // null
                                   bool, int, double, std::string, CefRefPtr<CefBinaryValue>,
                                   CefRefPtr<CefDictionaryValue>, CefRefPtr<CefListValue>>;

CefValueType CefValueEntryType(const CefValueEntry& entry);

// Ordered list of values. Setting past the end grows the list with null entries; getters of a
// missing or mistyped entry return the type's empty value. Single-threaded use per object.
class CefListValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  bool IsValid() const { return true; }
  CefRefPtr<CefListValue> Copy() const;
  bool SetSize(size_t size);
  size_t GetSize() const { return entries_.size(); }
  bool Clear();
  bool Remove(size_t index);
  CefValueType GetType(size_t index) const;

  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  CefString GetString(size_t index) const;
  CefRefPtr<CefBinaryValue> GetBinary(size_t index) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;
  CefRefPtr<CefListValue> GetList(size_t index) const;

  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(size_t index, CefRefPtr<CefListValue> value);

  const CefValueEntry* entry(size_t index) const;
  bool SetEntry(size_t index, CefValueEntry value);

 protected:
  CefListValue() = default;

 private:
  std::vector<CefValueEntry> entries_;
};

// String-keyed values. Same getter rules as CefListValue.
class CefDictionaryValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefDictionaryValue> Create();

  bool IsValid() const { return true; }
  size_t GetSize() const { return entries_.size(); }
  bool HasKey(const CefString& key) const { return entries_.count(key.ToString()) != 0; }
  CefValueType GetType(const CefString& key) const;
  int GetInt(const CefString& key) const;
  CefString GetString(const CefString& key) const;
  bool SetNull(const CefString& key);
  bool SetInt(const CefString& key, int value);
  bool SetString(const CefString& key, const CefString& value);

  const std::map<std::string, CefValueEntry>& entries() const { return entries_; }
  bool SetEntry(const std::string& key, CefValueEntry value);

 protected:
  CefDictionaryValue() = default;

 private:
  std::map<std::string, CefValueEntry> entries_;
};

#endif  // PLATFORM_CEF_CEF_VALUES_H_
