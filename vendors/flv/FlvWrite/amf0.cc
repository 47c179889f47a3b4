/*
 * Reads and writes AMF0, the tagged binary format of Flash script data, as a tree of value objects
 * over a bounded byte stream. Containers own their children, and an entry pairs one value with an
 * optional name. Reading goes from a marker to CreateType to the new value's own Read, and
 * recurses for containers; writing walks the same tree in order. Read and Write of a value return
 * 0 for success and -1 for failure, while the stream's own calls return a bool.
 */
#include "vendors/flv/FlvWrite/amf0.h"

#include <string.h>

namespace Flash {

// ---- AS_Bytestream ----

bool AS_Bytestream::Peek(uint8_t& v) const {
  if (Remaining() < 1) return false;
  v = *pos_;
  return true;
}

// An empty name, two zero length bytes, followed by the end marker closes an object. An empty name
// before another marker is an ordinary entry.
bool AS_Bytestream::PeekObjectEnd() const {
  return Remaining() >= 3 && pos_[0] == 0 && pos_[1] == 0 && pos_[2] == kAmfObjectEnd;
}

bool AS_Bytestream::Skip(size_t n) {
  if (Remaining() < n) return false;
  pos_ += n;
  return true;
}

bool AS_Bytestream::ReadU8(uint8_t& v) {
  if (!Peek(v)) return false;
  ++pos_;
  return true;
}

bool AS_Bytestream::ReadU16(uint16_t& v) {
  if (Remaining() < 2) return false;
  v = static_cast<uint16_t>(pos_[0] << 8 | pos_[1]);
  pos_ += 2;
  return true;
}

bool AS_Bytestream::ReadU32(uint32_t& v) {
  if (Remaining() < 4) return false;
  // The casts come first because a byte of 0x80 or more shifted left by 24 would overflow int.
  v = static_cast<uint32_t>(pos_[0]) << 24 | static_cast<uint32_t>(pos_[1]) << 16 |
      static_cast<uint32_t>(pos_[2]) << 8 | pos_[3];
  pos_ += 4;
  return true;
}

bool AS_Bytestream::ReadDouble(double& v) {
  if (Remaining() < 8) return false;
  uint64_t bits = 0;
  // Shifting the big-endian bytes into an integer and copying its bits keeps host byte order out
  // of it.
  for (int i = 0; i < 8; ++i) bits = bits << 8 | pos_[i];
  memcpy(&v, &bits, sizeof(v));
  pos_ += 8;
  return true;
}

bool AS_Bytestream::ReadText(size_t n, std::string& out) {
  if (Remaining() < n) return false;
  out.assign(reinterpret_cast<const char*>(pos_), n);
  pos_ += n;
  return true;
}

bool AS_Bytestream::WriteU8(uint8_t v) { return WriteBytes(&v, 1); }

bool AS_Bytestream::WriteU16(uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return WriteBytes(b, 2);
}

bool AS_Bytestream::WriteU32(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return WriteBytes(b, 4);
}

bool AS_Bytestream::WriteDouble(double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof(bits));
  uint8_t b[8];
  for (int i = 7; i >= 0; --i, bits >>= 8) b[i] = static_cast<uint8_t>(bits);
  return WriteBytes(b, 8);
}

// The Write calls above end here, so this is their one bounds check. A piece that does not fit is
// refused whole, but pieces written before it stay: after a failed container Write the buffer
// holds a truncated value.
bool AS_Bytestream::WriteBytes(const void* p, size_t n) {
  if (Remaining() < n) return false;
  if (n) memcpy(pos_, p, n);
  pos_ += n;
  return true;
}

namespace {

// Reads the marker byte a value starts with; it must be one of the accepted ones.
bool ReadMarker(AS_Bytestream& bs, int& marker, int a, int b = -2) {
  uint8_t m;
  // A byte is never -2, so the default for b accepts only a. The marker is consumed only on a
  // match.
  if (!bs.Peek(m) || (m != a && m != b)) return false;
  bs.Skip(1);
  marker = m;
  return true;
}

// Scope guard for container nesting.
class DepthScope {
 public:
  explicit DepthScope(AS_Bytestream& bs) : bs_(bs), ok_(bs.Enter()) {}
  // Leave runs even after a refused Enter, so the two have to balance in that case too.
  ~DepthScope() { bs_.Leave(); }
  bool ok() const { return ok_; }

 private:
  AS_Bytestream& bs_;
  bool ok_;
};

}  // namespace

// ---- AS_Value ----

AS_Value::~AS_Value() = default;
// Defaults for types that lack an operation: reading or writing fails, and conversions give an
// empty or zero value rather than an error.
int AS_Value::Write(AS_Bytestream&) { return -1; }
int AS_Value::Read(AS_Bytestream&) { return -1; }
int AS_Value::Size() { return 0; }
std::string AS_Value::AsString() { return std::string(); }
double AS_Value::AsDouble() { return 0; }
bool AS_Value::AsBool() { return false; }
int AS_Value::AsInt() { return 0; }
void AS_Value::EchoTrace() {}
AS_Value* AS_Value::ASValue() { return this; }

// Makes a blank value for a marker; the caller owns it and calls Read to fill it. An unknown
// marker still returns 0 but leaves *out null, so callers have to check both.
int AS_Value::CreateType(int marker, AS_Value** out) {
  if (!out) return -1;
  AS_Value* v = nullptr;
  switch (marker) {
    case kAmfNumber: v = new AS_Double(); break;
    case kAmfBoolean: v = new AS_UInt8(); break;
    case kAmfString:
    case kAmfMovieClip: v = new AS_String(); break;
    case kAmfObject: v = new AS_Object(); break;
    case kAmfNull: v = new AS_NullType(); break;
    case kAmfReference: v = new AS_UInt16(); break;
    case kAmfEcmaArray: v = new AS_ECMA_Array(); break;
    case kAmfStrictArray: v = new AS_Strict_Array(); break;
    case kAmfDate: v = new AS_Date(); break;
    case kAmfLongString: v = new AS_LongString(); break;
    default: break;
  }
  *out = v;
  return 0;
}

// Takes ownership, so the pointer must come from new and must not be added twice.
void AS_Value::AddValue(AS_Value* v) {
  if (v) children_.emplace_back(v);
}

AS_Value* AS_Value::GetChild(int i) const {
  if (i < 0 || i >= GetCount()) return nullptr;
  return children_[i].get();
}

AS_Value* AS_Value::Find(const std::string& name) const {
  for (const auto& c : children_) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

// Takes ownership of value. An existing entry keeps its place while its old value is deleted;
// otherwise a new entry goes to the end.
void AS_Value::UpdateVar(const std::string& name, AS_Value* value) {
  if (AS_Variable* var = dynamic_cast<AS_Variable*>(Find(name))) {
    var->SetValue(value);
    return;
  }
  AddValue(new AS_Variable(name, value));
}

int AS_Value::WriteChildren(AS_Bytestream& bs) {
  for (const auto& c : children_) {
    if (c->Write(bs) != 0) return -1;
  }
  return 0;
}

int AS_Value::ChildrenSize() {
  int total = 0;
  for (const auto& c : children_) total += c->Size();
  return total;
}

int AS_Value::ReadEntry(AS_Bytestream& bs, bool named) {
  std::unique_ptr<AS_Variable> entry(named ? new AS_Variable() : new AS_Variable(nullptr));
  if (entry->Read(bs) != 0) return -1;
  // Stored only after a complete read, so a broken entry never reaches children_.
  children_.push_back(std::move(entry));
  return 0;
}

// ---- scalars ----

int AS_Double::Write(AS_Bytestream& bs) {
  return bs.WriteU8(static_cast<uint8_t>(marker_)) && bs.WriteDouble(value_) ? 0 : -1;
}

int AS_Double::Read(AS_Bytestream& bs) {
  // 9 is the marker plus 8 bytes. Checking the whole size first keeps a short value from moving
  // the position; the fixed-size values below with a payload do the same.
  if (bs.Remaining() < 9 || !ReadMarker(bs, marker_, kAmfNumber)) return -1;
  return bs.ReadDouble(value_) ? 0 : -1;
}

int AS_Double::AsInt() {
  // Out-of-range doubles (from hostile metadata) must not reach an undefined conversion.
  if (!(value_ > -2147483648.0 && value_ < 2147483648.0)) return 0;
  // Cuts toward zero, so -1.9 gives -1. NaN fails the range test above and gives 0.
  return static_cast<int>(value_);
}

int AS_UInt8::Write(AS_Bytestream& bs) {
  return bs.WriteU8(static_cast<uint8_t>(marker_)) && bs.WriteU8(value_) ? 0 : -1;
}

int AS_UInt8::Read(AS_Bytestream& bs) {
  if (bs.Remaining() < 2 || !ReadMarker(bs, marker_, kAmfBoolean)) return -1;
  return bs.ReadU8(value_) ? 0 : -1;
}

size_t AS_String::WireLength() const {
  // Text ends at the first NUL and at 65535 bytes, the most a 16-bit length can state: the bytes
  // a, b, NUL, c go out as 2. Long strings are written whole instead.
  size_t n = strnlen(text_.c_str(), text_.size());
  return n > 0xFFFF ? 0xFFFF : n;
}

int AS_String::Write(AS_Bytestream& bs) {
  size_t n = WireLength();
  return bs.WriteU8(static_cast<uint8_t>(marker_)) && bs.WriteU16(static_cast<uint16_t>(n)) &&
                 bs.WriteBytes(text_.data(), n)
             ? 0
             : -1;
}

int AS_String::Read(AS_Bytestream& bs) {
  if (bs.Remaining() < 3) return -1;
  uint8_t m;
  bs.Peek(m);
  if (m != kAmfString && m != kAmfMovieClip) return -1;
  const uint8_t* p = bs.Current();
  size_t n = static_cast<size_t>(p[1] << 8 | p[2]);
  // Nothing is consumed or stored until the whole text is known to be there.
  if (bs.Remaining() < 3 + n) return -1;
  marker_ = m;
  bs.Skip(3);
  return bs.ReadText(n, text_) ? 0 : -1;
}

int AS_LongString::Write(AS_Bytestream& bs) {
  return bs.WriteU8(static_cast<uint8_t>(marker_)) &&
                 bs.WriteU32(static_cast<uint32_t>(text_.size())) &&
                 bs.WriteBytes(text_.data(), text_.size())
             ? 0
             : -1;
}

int AS_LongString::Read(AS_Bytestream& bs) {
  if (bs.Remaining() < 5) return -1;
  const uint8_t* p = bs.Current();
  if (p[0] != kAmfLongString) return -1;
  size_t n = static_cast<uint32_t>(p[1]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[3]) << 8 | p[4];
  // Subtracting on the left avoids a wrap: with a 32-bit size_t, 5 + 0xFFFFFFFF would be 4 and
  // pass. The first check makes sure that 5 bytes remain.
  if (bs.Remaining() - 5 < n) return -1;
  marker_ = kAmfLongString;
  bs.Skip(5);
  return bs.ReadText(n, text_) ? 0 : -1;
}

int AS_NullType::Write(AS_Bytestream& bs) {
  return bs.WriteU8(static_cast<uint8_t>(marker_)) ? 0 : -1;
}

int AS_NullType::Read(AS_Bytestream& bs) { return ReadMarker(bs, marker_, kAmfNull) ? 0 : -1; }

int AS_UInt16::Write(AS_Bytestream& bs) {
  return bs.WriteU8(static_cast<uint8_t>(marker_)) && bs.WriteU16(value_) ? 0 : -1;
}

int AS_UInt16::Read(AS_Bytestream& bs) {
  if (bs.Remaining() < 3 || !ReadMarker(bs, marker_, kAmfReference)) return -1;
  return bs.ReadU16(value_) ? 0 : -1;
}

int AS_Date::Write(AS_Bytestream& bs) {
  return bs.WriteU8(static_cast<uint8_t>(marker_)) && bs.WriteDouble(ms_) &&
                 bs.WriteU16(static_cast<uint16_t>(tz_))
             ? 0
             : -1;
}

int AS_Date::Read(AS_Bytestream& bs) {
  if (bs.Remaining() < 11 || !ReadMarker(bs, marker_, kAmfDate)) return -1;
  uint16_t tz = 0;
  if (!bs.ReadDouble(ms_) || !bs.ReadU16(tz)) return -1;
  // The offset is signed but travels as 16 plain bits: -60 is written as 0xFFC4 and comes back as
  // -60.
  tz_ = static_cast<int16_t>(tz);
  return 0;
}

AS_AMF3Number::AS_AMF3Number(uint32_t v) : AS_Value(kAmfAmf3) {
  // Packs 7 bits a byte, highest first, with 0x80 set while more bytes follow: 300 becomes 0x82
  // 0x2C.
  if (v < 128) {
    bytes_[0] = static_cast<uint8_t>(v);
    count_ = 1;
  } else if (v < 16383) {
    bytes_[0] = static_cast<uint8_t>(v >> 7 | 0x80);
    bytes_[1] = static_cast<uint8_t>(v & 0x7F);
    count_ = 2;
  } else if (v < 2097151) {
    bytes_[0] = static_cast<uint8_t>(v >> 14 | 0x80);
    bytes_[1] = static_cast<uint8_t>((v >> 7 & 0x7F) | 0x80);
    bytes_[2] = static_cast<uint8_t>(v & 0x7F);
    count_ = 3;
  } else if (v < 536870911) {
    // A fourth byte carries 8 bits instead of 7, 29 in all, hence the shifts of 22, 15 and 8.
    bytes_[0] = static_cast<uint8_t>(v >> 22 | 0x80);
    bytes_[1] = static_cast<uint8_t>((v >> 15 & 0x7F) | 0x80);
    bytes_[2] = static_cast<uint8_t>((v >> 8 & 0x7F) | 0x80);
    bytes_[3] = static_cast<uint8_t>(v & 0xFF);
    count_ = 4;
  } else {
    bytes_[0] = 0;
    count_ = 1;
  }
}

int AS_AMF3Number::Write(AS_Bytestream& bs) {
  const uint8_t kAmf3Integer = 4;
  return bs.WriteU8(static_cast<uint8_t>(marker_)) && bs.WriteU8(kAmf3Integer) &&
                 bs.WriteBytes(bytes_, count_)
             ? 0
             : -1;
}

// ---- containers ----

int AS_Object::Write(AS_Bytestream& bs) {
  if (!bs.WriteU8(static_cast<uint8_t>(marker_)) || WriteChildren(bs) != 0) return -1;
  return bs.WriteU16(0) && bs.WriteU8(kAmfObjectEnd) ? 0 : -1;
}

int AS_Object::Read(AS_Bytestream& bs) {
  // Entries are read through AS_Variable::Read, which may meet another container and recurse; this
  // gives the stream a chance to refuse deep nesting.
  DepthScope depth(bs);
  if (!depth.ok() || !ReadMarker(bs, marker_, kAmfObject)) return -1;
  // An object without its end marker fails, as ReadEntry runs out of data. The loop ends for all
  // input, because each entry read takes at least 2 length bytes and a marker.
  while (!bs.PeekObjectEnd()) {
    if (ReadEntry(bs, true) != 0) return -1;
  }
  bs.Skip(3);
  return 0;
}

void AS_Object::EchoTrace() {
  for (const auto& c : children_) c->EchoTrace();
}

int AS_ECMA_Array::Write(AS_Bytestream& bs) {
  if (!bs.WriteU8(static_cast<uint8_t>(marker_)) ||
      !bs.WriteU32(static_cast<uint32_t>(children_.size())) || WriteChildren(bs) != 0) {
    return -1;
  }
  return bs.WriteU16(0) && bs.WriteU8(kAmfObjectEnd) ? 0 : -1;
}

int AS_ECMA_Array::Read(AS_Bytestream& bs) {
  DepthScope depth(bs);
  uint32_t count = 0;
  if (!depth.ok() || bs.Remaining() < 5 || !ReadMarker(bs, marker_, kAmfEcmaArray)) return -1;
  bs.ReadU32(count);
  // The count is only a hint: writers get it wrong, so the entries end at the end marker or at
  // the first entry that does not read, whichever comes first.
  for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
    if (bs.PeekObjectEnd() || ReadEntry(bs, true) != 0) break;
  }
  // A missing end marker is accepted here, unlike in AS_Object, and the entries read so far are
  // kept.
  if (bs.PeekObjectEnd()) bs.Skip(3);
  return 0;
}

void AS_ECMA_Array::EchoTrace() {
  for (const auto& c : children_) c->EchoTrace();
}

int AS_Strict_Array::Write(AS_Bytestream& bs) {
  if (!bs.WriteU8(static_cast<uint8_t>(marker_)) ||
      !bs.WriteU32(static_cast<uint32_t>(children_.size()))) {
    return -1;
  }
  // Has to come before WriteChildren, or entries made with a name would write it into the array.
  DropNames();
  return WriteChildren(bs);
}

// Entries of a strict array never carry names, whatever they were made with.
void AS_Strict_Array::DropNames() {
  for (const auto& c : children_) {
    if (AS_Variable* var = dynamic_cast<AS_Variable*>(c.get())) var->set_named(false);
  }
}

int AS_Strict_Array::Size() {
  // Names go first here too, so that the size matches what Write puts out. The 5 is the marker
  // plus the 4-byte count.
  DropNames();
  return 5 + ChildrenSize();
}

int AS_Strict_Array::Read(AS_Bytestream& bs) {
  DepthScope depth(bs);
  uint32_t count = 0;
  if (!depth.ok() || bs.Remaining() < 5 || !ReadMarker(bs, marker_, kAmfStrictArray)) return -1;
  bs.ReadU32(count);
  for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
    // A bad entry ends the array but does not fail it: the entries before it stay and the result
    // is still 0. A strict array has no end marker to look for.
    if (ReadEntry(bs, false) != 0) break;
  }
  return 0;
}

void AS_Strict_Array::Add(AS_Value* v) {
  if (v) AddValue(new AS_Variable(v));
}

// ---- entries ----

AS_Variable::AS_Variable(const std::string& name, AS_Value* v) : value_(v), named_(true) {
  name_ = name;
}

AS_Variable::AS_Variable(const std::string& name, const std::string& text)
    : value_(new AS_String(text)), named_(true) {
  name_ = name;
}

void AS_Variable::SetValue(AS_Value* v) {
  // Resetting to the pointer already held would delete the value and keep a dangling pointer.
  if (v == value_.get()) return;
  value_.reset(v);
}

int AS_Variable::Write(AS_Bytestream& bs) {
  if (named_) {
    // A name over 65535 bytes is refused, not cut short as AS_String does with its text.
    if (name_.size() > 0xFFFF || !bs.WriteU16(static_cast<uint16_t>(name_.size())) ||
        !bs.WriteBytes(name_.data(), name_.size())) {
      return -1;
    }
  }
  // An entry without a value cannot be written, and that fails the container around it as well.
  return value_ ? value_->Write(bs) : -1;
}

int AS_Variable::Read(AS_Bytestream& bs) {
  if (named_) {
    uint16_t n = 0;
    if (!bs.ReadU16(n) || !bs.ReadText(n, name_)) return -1;
  }
  uint8_t m;
  AS_Value* v = nullptr;
  if (!bs.Peek(m) || CreateType(m, &v) != 0 || !v) return -1;
  // held deletes a half-read value on failure, and value_ keeps its former content until the read
  // succeeds. name_ has already been replaced by then.
  std::unique_ptr<AS_Value> held(v);
  if (held->Read(bs) != 0) return -1;
  value_ = std::move(held);
  return 0;
}

int AS_Variable::Size() {
  return (named_ ? 2 + static_cast<int>(name_.size()) : 0) + (value_ ? value_->Size() : 0);
}

// These forward to the value, so an entry returned by Find can be asked for its content directly.
// Without a value they answer like the AS_Value defaults.
std::string AS_Variable::AsString() { return value_ ? value_->AsString() : std::string(); }
double AS_Variable::AsDouble() { return value_ ? value_->AsDouble() : 0; }
bool AS_Variable::AsBool() { return value_ ? value_->AsBool() : false; }
int AS_Variable::AsInt() { return value_ ? value_->AsInt() : 0; }
void AS_Variable::EchoTrace() {
  if (value_) value_->EchoTrace();
}

int AS_DataObject::Write(AS_Bytestream& bs) {
  AS_Value* child = GetChild(0);
  // Only the first child is written, straight after the name, which goes out as a string with its
  // own marker.
  if (!child || name_.size() > 0xFFFF || !bs.WriteU8(kAmfString) ||
      !bs.WriteU16(static_cast<uint16_t>(name_.size())) ||
      !bs.WriteBytes(name_.data(), name_.size())) {
    return -1;
  }
  return child->Write(bs);
}

int AS_DataObject::Read(AS_Bytestream& bs) {
  uint8_t m = 0;
  uint16_t n = 0;
  if (!bs.ReadU8(m) || m != kAmfString || !bs.ReadU16(n) || !bs.ReadText(n, name_)) return -1;
  AS_Value* v = nullptr;
  if (!bs.Peek(m) || CreateType(m, &v) != 0 || !v) return -1;
  std::unique_ptr<AS_Value> held(v);
  held->set_name(name_);
  int result = held->Read(bs);
  if (result == 0) AddValue(held.release());
  // This runs after a failed read too. Skip does not move when fewer than 4 bytes are left, so the
  // fallback goes to the end.
  if (!bs.Skip(4)) bs.Skip(bs.Remaining());
  return result;
}

int AS_DataObject::Size() {
  AS_Value* child = GetChild(0);
  if (name_.empty()) return 0;
  // The 3 is the string marker plus the 2-byte length: a name of 10 bytes counts as 13 before the
  // child is added.
  return static_cast<int>(name_.size()) + (child ? child->Size() : 0) + 3;
}

}  // namespace Flash
