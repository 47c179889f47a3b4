/*
 * Stores lists, dictionaries and byte blocks as variant entries and reads them back by type. Typed
 * setters wrap their argument and pass it to SetEntry, which does the storing; typed getters look
 * the entry up and return an empty value when it is missing or of another type. Nested containers
 * are stored and handed out by reference, so a change made through one holder shows in the others,
 * while Copy rebuilds nested lists and dictionaries.
 */
#include "platform/cef/cef_values.h"

#include <cstring>

namespace {

template <class T>
const T* EntryAs(const CefValueEntry* entry) {
  return entry ? std::get_if<T>(entry) : nullptr;
}

// Recurses through nested containers so that the copy shares no list or dictionary with the
// source. A null list reference stays null, whereas a null dictionary reference becomes an empty
// dictionary.
CefValueEntry CopyEntry(const CefValueEntry& entry) {
  if (auto* list = std::get_if<CefRefPtr<CefListValue>>(&entry)) {
    return *list ? (*list)->Copy() : CefRefPtr<CefListValue>();
  }
  if (auto* dict = std::get_if<CefRefPtr<CefDictionaryValue>>(&entry)) {
    CefRefPtr<CefDictionaryValue> copy = CefDictionaryValue::Create();
    if (*dict) {
      for (const auto& [key, value] : (*dict)->entries()) copy->SetEntry(key, CopyEntry(value));
    }
    return copy;
  }
  // Scalars and strings are copied by value; a binary block is shared by reference, which works
  // because its bytes never change after creation.
  return entry;
}

}  // namespace

// The case numbers are the positions of the alternatives in CefValueEntry, so reordering that
// variant means changing this switch too. They differ from the CefValueType numbers: an int has
// index 2 but type 3.
CefValueType CefValueEntryType(const CefValueEntry& entry) {
  switch (entry.index()) {
    case 0: return VTYPE_NULL;
    case 1: return VTYPE_BOOL;
    case 2: return VTYPE_INT;
    case 3: return VTYPE_DOUBLE;
    case 4: return VTYPE_STRING;
    case 5: return VTYPE_BINARY;
    case 6: return VTYPE_DICTIONARY;
    case 7: return VTYPE_LIST;
  }
  return VTYPE_INVALID;
}

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t size) {
  // Null data is accepted only with size 0, which gives an empty block.
  if (!data && size) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(data);
  return new CefRefCounted<CefBinaryValue>(std::vector<uint8_t>(bytes, bytes + size));
}

size_t CefBinaryValue::GetData(void* buffer, size_t buffer_size, size_t data_offset) const {
  if (!buffer || data_offset >= data_.size()) return 0;
  // The offset test above keeps this subtraction from wrapping. With 10 bytes stored, offset 8 and
  // a 4-byte buffer, n is 2.
  size_t n = std::min(buffer_size, data_.size() - data_offset);
  std::memcpy(buffer, data_.data() + data_offset, n);
  return n;
}

CefRefPtr<CefListValue> CefListValue::Create() { return new CefRefCounted<CefListValue>(); }

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> copy = Create();
  for (size_t i = 0; i < entries_.size(); ++i) copy->SetEntry(i, CopyEntry(entries_[i]));
  return copy;
}

bool CefListValue::SetSize(size_t size) {
  entries_.resize(size);
  return true;
}

bool CefListValue::Clear() {
  entries_.clear();
  return true;
}

bool CefListValue::Remove(size_t index) {
  if (index >= entries_.size()) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// The pointer refers into the vector, so use it before the list is next changed.
const CefValueEntry* CefListValue::entry(size_t index) const {
  return index < entries_.size() ? &entries_[index] : nullptr;
}

CefValueType CefListValue::GetType(size_t index) const {
  const CefValueEntry* e = entry(index);
  return e ? CefValueEntryType(*e) : VTYPE_INVALID;
}

bool CefListValue::GetBool(size_t index) const {
  const bool* v = EntryAs<bool>(entry(index));
  return v && *v;
}

int CefListValue::GetInt(size_t index) const {
  const int* v = EntryAs<int>(entry(index));
  return v ? *v : 0;
}

double CefListValue::GetDouble(size_t index) const {
  // An int entry is widened, so 3 reads as 3.0. GetInt does not convert the other way: a stored
  // 3.0 reads there as 0.
  if (const int* i = EntryAs<int>(entry(index))) return *i;
  const double* v = EntryAs<double>(entry(index));
  return v ? *v : 0.0;
}

CefString CefListValue::GetString(size_t index) const {
  const std::string* v = EntryAs<std::string>(entry(index));
  return v ? CefString(*v) : CefString();
}

CefRefPtr<CefBinaryValue> CefListValue::GetBinary(size_t index) const {
  auto* v = EntryAs<CefRefPtr<CefBinaryValue>>(entry(index));
  return v ? *v : nullptr;
}

CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const {
  auto* v = EntryAs<CefRefPtr<CefDictionaryValue>>(entry(index));
  return v ? *v : nullptr;
}

CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const {
  auto* v = EntryAs<CefRefPtr<CefListValue>>(entry(index));
  return v ? *v : nullptr;
}

bool CefListValue::SetEntry(size_t index, CefValueEntry value) {
  // Setting index 5 in a list of 2 gives size 6, with entries 2 to 4 left null.
  if (index >= entries_.size()) entries_.resize(index + 1);
  entries_[index] = std::move(value);
  return true;
}

bool CefListValue::SetNull(size_t index) { return SetEntry(index, std::monostate()); }
bool CefListValue::SetBool(size_t index, bool value) { return SetEntry(index, value); }
bool CefListValue::SetInt(size_t index, int value) { return SetEntry(index, value); }
bool CefListValue::SetDouble(size_t index, double value) { return SetEntry(index, value); }
bool CefListValue::SetString(size_t index, const CefString& value) {
  return SetEntry(index, value.ToString());
}
bool CefListValue::SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) {
  // A null reference is refused and leaves the list unchanged, as in the dictionary and list
  // setters below; SetEntry itself makes no such check.
  return value && SetEntry(index, std::move(value));
}
bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
  return value && SetEntry(index, std::move(value));
}
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
  // A list cannot hold itself: the framework's containers are trees.
  return value && value.get() != this && SetEntry(index, std::move(value));
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  return new CefRefCounted<CefDictionaryValue>();
}

CefValueType CefDictionaryValue::GetType(const CefString& key) const {
  auto it = entries_.find(key.ToString());
  // An absent key gives VTYPE_INVALID, while a key stored with null gives VTYPE_NULL.
  return it == entries_.end() ? VTYPE_INVALID : CefValueEntryType(it->second);
}

int CefDictionaryValue::GetInt(const CefString& key) const {
  auto it = entries_.find(key.ToString());
  const int* v = it == entries_.end() ? nullptr : std::get_if<int>(&it->second);
  return v ? *v : 0;
}

CefString CefDictionaryValue::GetString(const CefString& key) const {
  auto it = entries_.find(key.ToString());
  const std::string* v = it == entries_.end() ? nullptr : std::get_if<std::string>(&it->second);
  return v ? CefString(*v) : CefString();
}

bool CefDictionaryValue::SetEntry(const std::string& key, CefValueEntry value) {
  // Creates the key or replaces its earlier value, whatever type that had.
  entries_[key] = std::move(value);
  return true;
}

bool CefDictionaryValue::SetNull(const CefString& key) {
  return SetEntry(key.ToString(), std::monostate());
}
bool CefDictionaryValue::SetInt(const CefString& key, int value) {
  return SetEntry(key.ToString(), value);
}
bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) {
  return SetEntry(key.ToString(), value.ToString());
}
