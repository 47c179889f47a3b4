#include "vendors/flv/FlvWrite/amf0.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Flash;

namespace {

std::vector<uint8_t> Serialise(AS_Value& v) {
  std::vector<uint8_t> buf(v.Size());
  AS_Bytestream bs(buf.data(), buf.size());
  EXPECT_EQ(0, v.Write(bs));
  EXPECT_EQ(0u, bs.Remaining()) << "Size() must equal the bytes Write produces";
  return buf;
}

// Reads one value of whatever type the first byte names.
std::unique_ptr<AS_Value> Parse(std::vector<uint8_t>& buf, int* result = nullptr,
                                size_t* consumed = nullptr) {
  AS_Variable entry(nullptr);
  AS_Bytestream bs(buf.data(), buf.size());
  int r = entry.Read(bs);
  if (result) *result = r;
  if (consumed) *consumed = bs.Position();
  if (r != 0) return nullptr;
  // Move the held value out by re-reading into a fresh value of the same type.
  AS_Value* v = nullptr;
  entry.CreateType(buf[0], &v);
  AS_Bytestream again(buf.data(), buf.size());
  v->Read(again);
  return std::unique_ptr<AS_Value>(v);
}

AS_ECMA_Array* MakeMetadata() {
  auto* arr = new AS_ECMA_Array();
  arr->UpdateVar("duration", new AS_Double(12.5));
  arr->UpdateVar("hasVideo", new AS_UInt8(1));
  arr->AddValue(new AS_Variable("encoder", "pelorin"));
  arr->UpdateVar("ref", new AS_UInt16(7));
  arr->UpdateVar("created", new AS_Date(1.5e12, -60));
  arr->UpdateVar("note", new AS_LongString(std::string(70000, 'x')));
  arr->UpdateVar("nothing", new AS_NullType());
  auto* obj = new AS_Object();
  auto* times = new AS_Strict_Array();
  times->Add(new AS_Double(0));
  times->Add(new AS_Double(2.0));
  obj->UpdateVar("times", times);
  arr->UpdateVar("keyframes", obj);
  return arr;
}

}  // namespace

TEST(Amf0, EveryTypeRoundTrips) {
  std::unique_ptr<AS_ECMA_Array> arr(MakeMetadata());
  std::vector<uint8_t> buf = Serialise(*arr);

  AS_ECMA_Array back;
  AS_Bytestream bs(buf.data(), buf.size());
  ASSERT_EQ(0, back.Read(bs));
  EXPECT_EQ(buf.size(), bs.Position());
  ASSERT_EQ(8, back.GetCount());
  EXPECT_DOUBLE_EQ(12.5, back.Find("duration")->AsDouble());
  EXPECT_TRUE(back.Find("hasVideo")->AsBool());
  EXPECT_EQ("pelorin", back.Find("encoder")->AsString());
  EXPECT_EQ(7, back.Find("ref")->AsInt());
  auto* date = dynamic_cast<AS_Date*>(back.Find("created")->ASValue());
  ASSERT_TRUE(date);
  EXPECT_DOUBLE_EQ(1.5e12, date->ms_);
  EXPECT_EQ(-60, date->tz_);
  EXPECT_EQ(70000u, back.Find("note")->AsString().size());
  EXPECT_EQ(kAmfNull, back.Find("nothing")->ASValue()->marker());
  AS_Value* times = back.Find("keyframes")->ASValue()->Find("times")->ASValue();
  ASSERT_EQ(2, times->GetCount());
  EXPECT_DOUBLE_EQ(2.0, times->GetChild(1)->AsDouble());
  // Writing what was read gives the same bytes.
  EXPECT_EQ(buf, Serialise(back));
}

TEST(Amf0, ContainerWireForms) {
  AS_ECMA_Array ecma;
  EXPECT_EQ(8, ecma.Size());
  EXPECT_EQ((std::vector<uint8_t>{8, 0, 0, 0, 0, 0, 0, 9}), Serialise(ecma));
  AS_Object obj;
  EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 9}), Serialise(obj));

  // Entries added named still go out without names inside a strict array.
  AS_Strict_Array strict;
  strict.AddValue(new AS_Variable("named", new AS_Double(1)));
  strict.Add(new AS_UInt8(1));
  strict.Add(nullptr);
  EXPECT_EQ((std::vector<uint8_t>{10, 0, 0, 0, 2, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 1, 1}),
            Serialise(strict));
}

TEST(Amf0, UpdateVarKeepsPlaceAndAppends) {
  AS_ECMA_Array arr;
  arr.UpdateVar("a", new AS_Double(1));
  arr.UpdateVar("b", new AS_Double(2));
  arr.UpdateVar("a", new AS_Double(3));  // the old value is freed (ASan checks)
  arr.UpdateVar("c", new AS_Double(4));
  ASSERT_EQ(3, arr.GetCount());
  EXPECT_EQ("a", arr.GetChild(0)->name());
  EXPECT_DOUBLE_EQ(3, arr.GetChild(0)->AsDouble());
  EXPECT_EQ("c", arr.GetChild(2)->name());
  EXPECT_EQ(nullptr, arr.Find("A"));
  EXPECT_EQ(nullptr, arr.Find("ab"));
}

TEST(Amf0, StringMarkerAndLimits) {
  std::vector<uint8_t> buf{4, 0, 2, 'h', 'i'};
  AS_String s;
  AS_Bytestream bs(buf.data(), buf.size());
  ASSERT_EQ(0, s.Read(bs));
  EXPECT_EQ("hi", s.AsString());
  EXPECT_EQ(buf, Serialise(s));

  // The text stops at the first NUL; the 16-bit length never wraps.
  AS_String nul(std::string("ab\0cd", 5));
  EXPECT_EQ((std::vector<uint8_t>{2, 0, 2, 'a', 'b'}), Serialise(nul));
  AS_String big(std::string(70000, 'z'));
  EXPECT_EQ(3 + 65535, big.Size());
  Serialise(big);
}

TEST(Amf0, Amf3IntegerLengths) {
  const struct { uint32_t v; int bytes; } cases[] = {
      {127, 1}, {128, 2}, {16382, 2}, {16383, 3}, {2097150, 3}, {2097151, 4}, {536870910, 4},
      {536870911, 1}};
  for (const auto& c : cases) {
    AS_AMF3Number n(c.v);
    EXPECT_EQ(c.bytes, n.byte_count()) << c.v;
    std::vector<uint8_t> buf = Serialise(n);
    EXPECT_EQ(17, buf[0]);
    EXPECT_EQ(4, buf[1]);
  }
  AS_AMF3Number n(300);  // 0b10_0101100 -> 0x82 0x2C
  EXPECT_EQ(0x82, n.bytes()[0]);
  EXPECT_EQ(0x2C, n.bytes()[1]);
}

TEST(Amf0, CreateTypeMarkers) {
  AS_Value base;
  for (int m : {6, 9, 13, 17, 255}) {
    AS_Value* v = &base;
    EXPECT_EQ(0, base.CreateType(m, &v));
    EXPECT_EQ(nullptr, v) << m;
  }
  EXPECT_EQ(-1, base.CreateType(0, nullptr));
  uint8_t byte = 0;
  AS_Bytestream bs(&byte, 1);
  EXPECT_EQ(-1, base.Write(bs));
  EXPECT_EQ(-1, base.Read(bs));
}

// An ECMA array whose count overstates its entries keeps what is there and reads no further.
TEST(Amf0, EcmaCountBeyondData) {
  AS_ECMA_Array arr;
  arr.UpdateVar("x", new AS_Double(1));
  arr.UpdateVar("y", new AS_Double(2));
  std::vector<uint8_t> buf = Serialise(arr);
  buf[4] = 3;                  // count 3
  buf.resize(buf.size() - 3);  // and no end marker
  AS_ECMA_Array back;
  AS_Bytestream bs(buf.data(), buf.size());
  EXPECT_EQ(0, back.Read(bs));
  EXPECT_EQ(2, back.GetCount());

  // A huge count over a short body ends at the first failing entry instead of looping on.
  std::vector<uint8_t> huge{8, 0x7F, 0xFF, 0xFF, 0xFF, 0, 1, 'a', 6};
  AS_ECMA_Array h;
  AS_Bytestream hbs(huge.data(), huge.size());
  EXPECT_EQ(0, h.Read(hbs));
  EXPECT_EQ(0, h.GetCount());
  std::vector<uint8_t> strict{10, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0};
  AS_Strict_Array s;
  AS_Bytestream sbs(strict.data(), strict.size());
  EXPECT_EQ(0, s.Read(sbs));
  EXPECT_EQ(0, s.GetCount());
}

// Every prefix of a valid value fails cleanly or reads less, and never runs past its buffer
// (each prefix is a separate heap block, so ASan sees any overrun).
TEST(Amf0, TruncatedInputNeverOverruns) {
  std::unique_ptr<AS_ECMA_Array> arr(MakeMetadata());
  arr->UpdateVar("note", new AS_LongString("short"));
  std::vector<uint8_t> full = Serialise(*arr);
  for (size_t n = 0; n < full.size(); ++n) {
    std::unique_ptr<uint8_t[]> part(new uint8_t[n ? n : 1]);
    std::copy(full.begin(), full.begin() + n, part.get());
    AS_ECMA_Array back;
    AS_Bytestream bs(part.get(), n);
    int r = back.Read(bs);
    EXPECT_LE(bs.Position(), n);
    if (r == 0) {
      EXPECT_LE(back.GetCount(), arr->GetCount());
    }
  }
  const std::vector<std::vector<uint8_t>> bad = {
      {2, 0xFF, 0xFF, 'a'},       // string longer than the buffer
      {12, 0, 0, 0, 9, 'a'},      // long string longer than the buffer
      {3, 0, 1, 'k', 0, 0, 0},    // object entry with a truncated number
      {3, 0, 1, 'k', 6, 0, 0, 9}, // object entry with an unknown marker
      {0, 1, 2},                  // number short of 8 bytes
      {11, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // date short of its zone
  };
  for (auto b : bad) {
    int r = 0;
    Parse(b, &r);
    EXPECT_EQ(-1, r) << "first byte " << int(b[0]);
  }
}

TEST(Amf0, NestingDepthIsCapped) {
  // 100 nested objects, each one entry deep: over the cap.
  std::vector<uint8_t> buf;
  for (int i = 0; i < 100; ++i) buf.insert(buf.end(), {3, 0, 1, 'k'});
  buf.push_back(5);
  for (int i = 0; i < 100; ++i) buf.insert(buf.end(), {0, 0, 9});
  AS_Object deep;
  AS_Bytestream bs(buf.data(), buf.size());
  EXPECT_EQ(-1, deep.Read(bs));

  // Ten levels read fine.
  std::vector<uint8_t> ok;
  for (int i = 0; i < 10; ++i) ok.insert(ok.end(), {3, 0, 1, 'k'});
  ok.push_back(5);
  for (int i = 0; i < 10; ++i) ok.insert(ok.end(), {0, 0, 9});
  ok.insert(ok.end(), {0, 0, 9});
  AS_Object fine;
  AS_Bytestream okbs(ok.data(), ok.size());
  EXPECT_EQ(0, fine.Read(okbs));
  EXPECT_EQ(ok.size() - 3, okbs.Position());
}

TEST(Amf0, WriteNeedsRoom) {
  std::unique_ptr<AS_ECMA_Array> arr(MakeMetadata());
  std::vector<uint8_t> buf(arr->Size() - 1);
  AS_Bytestream bs(buf.data(), buf.size());
  EXPECT_EQ(-1, arr->Write(bs));
}

TEST(Amf0, DataObject) {
  AS_DataObject d;
  EXPECT_EQ(0, d.Size());
  d.set_name("onMetaData");
  d.AddValue(new AS_NullType());
  std::vector<uint8_t> buf = Serialise(d);
  buf.insert(buf.end(), {0, 0, 0, 0});
  AS_DataObject back;
  AS_Bytestream bs(buf.data(), buf.size());
  EXPECT_EQ(0, back.Read(bs));
  EXPECT_EQ("onMetaData", back.name());
  ASSERT_EQ(1, back.GetCount());
  EXPECT_EQ("onMetaData", back.GetChild(0)->name());
  EXPECT_EQ(0u, bs.Remaining());
}
