#ifndef VENDORS_FLV_FLVWRITE_AMF0_H_
#define VENDORS_FLV_FLVWRITE_AMF0_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// AMF0 values as a small owned tree. Values are plain data: no locking, one thread at a time.
namespace Flash {

enum AS_Marker {
  kAmfNumber = 0,
  kAmfBoolean = 1,
  kAmfString = 2,
  kAmfObject = 3,
  kAmfMovieClip = 4,
  kAmfNull = 5,
  kAmfUndefined = 6,
  kAmfReference = 7,
  kAmfEcmaArray = 8,
  kAmfObjectEnd = 9,
  kAmfStrictArray = 10,
  kAmfDate = 11,
  kAmfLongString = 12,
  kAmfAmf3 = 17,
};

// Cursor over a caller-owned byte buffer. Every read and write is checked against the end;
// a failed access leaves the position unchanged. Not thread-safe.
class AS_Bytestream {
 public:
  // Containers nested deeper than this fail to read, so hostile input cannot exhaust the stack.
  static const int kMaxDepth = 64;

  AS_Bytestream(uint8_t* data, size_t len) : begin_(data), pos_(data), end_(data + len) {}

  size_t Remaining() const { return static_cast<size_t>(end_ - pos_); }
  size_t Position() const { return static_cast<size_t>(pos_ - begin_); }
  const uint8_t* Current() const { return pos_; }

  bool Peek(uint8_t& v) const;
  bool PeekObjectEnd() const;  // next three bytes are 00 00 09
  bool Skip(size_t n);
  bool ReadU8(uint8_t& v);
  bool ReadU16(uint16_t& v);
  bool ReadU32(uint32_t& v);
  bool ReadDouble(double& v);
  bool ReadText(size_t n, std::string& out);

  bool WriteU8(uint8_t v);
  bool WriteU16(uint16_t v);
  bool WriteU32(uint32_t v);
  bool WriteDouble(double v);
  bool WriteBytes(const void* p, size_t n);

  // Depth bookkeeping for nested container reads.
  bool Enter() { return ++depth_ <= kMaxDepth; }
  void Leave() { --depth_; }

 private:
  uint8_t* begin_;
  uint8_t* pos_;
  uint8_t* end_;
  int depth_ = 0;
};

class AS_Value {
 public:
  AS_Value() = default;
  explicit AS_Value(int marker) : marker_(marker) {}
  virtual ~AS_Value();
  AS_Value(const AS_Value&) = delete;
  AS_Value& operator=(const AS_Value&) = delete;

  // 0 ok, -1 failure. Write needs Size() bytes of room from the current position.
  virtual int Write(AS_Bytestream& bs);
  virtual int Read(AS_Bytestream& bs);
  virtual int Size();
  // 0 with a new default value for a known marker, 0 with null for an unknown one, -1 for null out.
  virtual int CreateType(int marker, AS_Value** out);
  virtual std::string AsString();
  virtual double AsDouble();
  virtual bool AsBool();
  virtual int AsInt();
  virtual void EchoTrace();
  virtual AS_Value* ASValue();

  void AddValue(AS_Value* v);  // takes ownership
  int GetCount() const { return static_cast<int>(children_.size()); }
  AS_Value* GetChild(int i) const;
  void Clear() { children_.clear(); }
  AS_Value* Find(const std::string& name) const;
  // Replaces the held value of the entry named `name`, or appends a new named entry. Takes `value`.
  void UpdateVar(const std::string& name, AS_Value* value);

  const std::string& name() const { return name_; }
  void set_name(const std::string& n) { name_ = n; }
  int marker() const { return marker_; }

 protected:
  int WriteChildren(AS_Bytestream& bs);
  int ChildrenSize();
  // Reads one entry (named or not) and appends it; -1 leaves nothing behind.
  int ReadEntry(AS_Bytestream& bs, bool named);

  std::string name_;
  int marker_ = -1;
  std::vector<std::unique_ptr<AS_Value>> children_;
};

class AS_Double : public AS_Value {
 public:
  explicit AS_Double(double v = 0) : AS_Value(kAmfNumber), value_(v) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override { return 9; }
  double AsDouble() override { return value_; }
  int AsInt() override;
  double value_;
};

class AS_UInt8 : public AS_Value {
 public:
  explicit AS_UInt8(uint8_t v = 0) : AS_Value(kAmfBoolean), value_(v) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override { return 2; }
  bool AsBool() override { return value_ != 0; }
  int AsInt() override { return value_; }
  uint8_t value_;
};

class AS_String : public AS_Value {
 public:
  explicit AS_String(const std::string& s = std::string()) : AS_Value(kAmfString), text_(s) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override { return 3 + static_cast<int>(WireLength()); }
  std::string AsString() override { return text_; }
  std::string text_;

 private:
  size_t WireLength() const;
};

class AS_Object : public AS_Value {
 public:
  AS_Object() : AS_Value(kAmfObject) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override { return 4 + ChildrenSize(); }
  void EchoTrace() override;
};

class AS_NullType : public AS_Value {
 public:
  AS_NullType() : AS_Value(kAmfNull) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override { return 1; }
};

class AS_UInt16 : public AS_Value {
 public:
  explicit AS_UInt16(uint16_t v = 0) : AS_Value(kAmfReference), value_(v) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override { return 3; }
  int AsInt() override { return value_; }
  uint16_t value_;
};

class AS_ECMA_Array : public AS_Value {
 public:
  AS_ECMA_Array() : AS_Value(kAmfEcmaArray) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override { return 8 + ChildrenSize(); }
  void EchoTrace() override;
};

class AS_Strict_Array : public AS_Value {
 public:
  AS_Strict_Array() : AS_Value(kAmfStrictArray) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override;
  // Wraps a non-null value in an unnamed entry and takes it.
  void Add(AS_Value* v);

 private:
  void DropNames();
};

class AS_Date : public AS_Value {
 public:
  AS_Date(double ms = 0, int16_t tz = 0) : AS_Value(kAmfDate), ms_(ms), tz_(tz) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override { return 11; }
  double AsDouble() override { return ms_; }
  double ms_;
  int16_t tz_;
};

class AS_LongString : public AS_Value {
 public:
  explicit AS_LongString(const std::string& s = std::string()) : AS_Value(kAmfLongString), text_(s) {}
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override { return 5 + static_cast<int>(text_.size()); }
  std::string AsString() override { return text_; }
  std::string text_;
};

// An AMF3 integer inside AMF0 data; only ever written.
class AS_AMF3Number : public AS_Value {
 public:
  explicit AS_AMF3Number(uint32_t v = 0);
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override { (void)bs; return 0; }
  int Size() override { return 2 + count_; }
  int byte_count() const { return count_; }
  const uint8_t* bytes() const { return bytes_; }

 private:
  uint8_t bytes_[4] = {0, 0, 0, 0};
  int count_ = 1;
};

// One entry of a container: an optional name and the value it owns.
class AS_Variable : public AS_Value {
 public:
  AS_Variable() : named_(true) {}
  explicit AS_Variable(AS_Value* v) : value_(v), named_(false) {}
  AS_Variable(const std::string& name, AS_Value* v);
  AS_Variable(const std::string& name, const std::string& text);
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override;
  std::string AsString() override;
  double AsDouble() override;
  bool AsBool() override;
  int AsInt() override;
  void EchoTrace() override;
  AS_Value* ASValue() override { return value_.get(); }

  void SetValue(AS_Value* v);  // takes `v`; deletes the old value unless it is the same object
  bool named() const { return named_; }
  void set_named(bool n) { named_ = n; }

 private:
  std::unique_ptr<AS_Value> value_;
  bool named_;
};

// A name followed by one value (the shape of a script-data call).
class AS_DataObject : public AS_Value {
 public:
  AS_DataObject() = default;
  int Write(AS_Bytestream& bs) override;
  int Read(AS_Bytestream& bs) override;
  int Size() override;
};

}  // namespace Flash

#endif  // VENDORS_FLV_FLVWRITE_AMF0_H_
