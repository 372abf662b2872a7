/*
 * Checks a tagged binary codec through paired cases. TagOutputStream writes fields, each led by a
 * head that carries a tag and a type, in the narrowest form that holds the value. TagInputStream
 * reads them back by tag, moving forward only: it skips fields with lower tags and stops at a
 * higher tag, a struct end or the end of the buffer. Each read returns kTagOk or kTagDecodeError
 * and leaves an error text on the stream, which the tests compare through Cut. PairRecord is a
 * TagStruct whose WriteFields and ReadFields drive the streams for a struct of two fields. Bytes
 * are given as hex text through Hex and compared through ToHex.
 */
#include <climits>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "report_sdk/report/tag_input_stream.h"
#include "report_sdk/report/tag_output_stream.h"
#include "tests/report_sdk/hex.h"

namespace report_sdk {

namespace {

using report_sdk_testing::Hex;
using report_sdk_testing::ToHex;

// The error text as the stream keeps it: cut to 31 characters.
std::string Cut(const std::string& text) { return text.substr(0, 31); }

// A struct of two fields: an int32 at tag 0 and a text at tag 1. The name "test.Pair" is the one
// the TagArray in the write test is built with. Both fields are required when the struct is read.
struct PairRecord : TagStruct {
  const char* name() const override { return "test.Pair"; }
  int WriteFields(TagOutputStream& out) const override {
    out.WriteInt32(first, 0);
    out.WriteText(second, 1);
    return out.status();
  }
  // Reads tag 0 before tag 1, because the stream only moves forward. The first failure is returned
  // without trying the second field.
  int ReadFields(TagInputStream& in) override {
    int result = in.ReadInt32(&first, 0, true);
    return result != kTagOk ? result : in.ReadText(&second, 1, true);
  }
  int32_t first = 0;
  std::string second;
};

}  // namespace

TEST(TagCodecWrite, FieldsInTheirNarrowestForms) {
  TagMap one_entry("string");
  one_entry.Append("k", "v");
  TagArray one_struct("test.Pair");
  one_struct.Append(Hex("0A 0B"));
  PairRecord pair;
  pair.first = 300;
  pair.second = "a";
  struct Case {
    const char* what;
    std::function<void(TagOutputStream&)> write;
    std::string bytes;
  };
  // Integers take the narrowest signed width that holds them, as the labels show. 1 fits one byte
  // (80 01 at tag 8), 128 needs two (01 00 80) and 70000 needs four. A 64-bit value that fits in
  // 32 bits is written as 32, while -2^31-1 keeps all eight bytes.
  const Case cases[] = {
      {"0 at tag 4", [](TagOutputStream& o) { o.WriteInt32(0, 4); }, Hex("4C")},
      {"1 at tag 8", [](TagOutputStream& o) { o.WriteInt32(1, 8); }, Hex("80 01")},
      {"-1 at tag 0", [](TagOutputStream& o) { o.WriteInt32(-1, 0); }, Hex("00 FF")},
      {"128", [](TagOutputStream& o) { o.WriteInt32(128, 0); }, Hex("01 00 80")},
      {"70000", [](TagOutputStream& o) { o.WriteInt32(70000, 0); }, Hex("02 00 01 11 70")},
      {"2^31 at tag 7", [](TagOutputStream& o) { o.WriteInt64(1LL << 31, 7); }, Hex("73 00 00 00 00 80 00 00 00")},
      {"-2^31 as 32 bits", [](TagOutputStream& o) { o.WriteInt64(INT32_MIN, 0); }, Hex("02 80 00 00 00")},
      {"-2^31-1 as 64 bits", [](TagOutputStream& o) { o.WriteInt64(INT32_MIN - 1LL, 0); },
       Hex("03 FF FF FF FF 7F FF FF FF")},
      {"-32768 as 16 bits", [](TagOutputStream& o) { o.WriteInt32(-32768, 0); }, Hex("01 80 00")},
      {"-128 as 8 bits", [](TagOutputStream& o) { o.WriteInt16(-128, 1); }, Hex("10 80")},
      {"8-bit 0", [](TagOutputStream& o) { o.WriteInt8(0, 2); }, Hex("2C")},
      {"head at tag 20", [](TagOutputStream& o) { o.WriteHead(TagType::kShortText, 20); }, Hex("F6 14")},
      {"head at tag 14", [](TagOutputStream& o) { o.WriteHead(TagType::kZero, 14); }, Hex("EC")},
      {"head at tag 15", [](TagOutputStream& o) { o.WriteHead(TagType::kZero, 15); }, Hex("FC 0F")},
      {"255-byte text", [](TagOutputStream& o) { o.WriteText(std::string(255, 'a'), 1); },
       Hex("16 FF") + std::string(255, 'a')},
      {"256-byte text", [](TagOutputStream& o) { o.WriteText(std::string(256, 'a'), 1); },
       Hex("17 00 00 01 00") + std::string(256, 'a')},
      {"empty map at tag 6", [](TagOutputStream& o) { o.WriteTextMap(TagMap("string"), 6); }, Hex("68 0C")},
      {"one-entry map", [&](TagOutputStream& o) { o.WriteTextMap(one_entry, 0); }, Hex("08 00 01 06 01 6B 16 01 76")},
      {"empty byte list at tag 1", [](TagOutputStream& o) { o.WriteByteList("", 1); }, Hex("1D 00 0C")},
      {"byte list", [](TagOutputStream& o) { o.WriteByteList(Hex("01 02"), 2); }, Hex("2D 00 00 02 01 02")},
      {"list of encoded structs", [&](TagOutputStream& o) { o.WriteList(one_struct, 4); }, Hex("49 00 01 0A 0B")},
      {"struct", [&](TagOutputStream& o) { o.WriteStruct(pair); }, Hex("0A 01 01 2C 16 01 61 0B")},
  };
  // Tags up to 14 sit in the head byte, as EC shows for tag 14. From 15 up the tag bits are F and
  // a second byte holds the tag, as in FC 0F and F6 14. Texts up to 255 bytes take a one-byte
  // length (16 FF); 256 bytes switch to a four-byte length.
  for (const Case& c : cases) {
    TagOutputStream out;
    c.write(out);
    EXPECT_EQ(out.status(), kTagOk) << c.what;
    // Compared as hex text, so that a failure prints readable bytes.
    EXPECT_EQ(ToHex(out.bytes()), ToHex(c.bytes)) << c.what;
  }
}

TEST(TagCodecRead, IntegersAcceptTheirNarrowerFormsAndRefuseOthers) {
  struct Case {
    const char* bytes;
    char width;  // '1' 8-bit, '2' 16-bit, '4' 32-bit, '8' 64-bit
    int result;
    int64_t value;
    std::string error;
  };
  // A value stored in a narrower form widens into a wider reader: 00 FF is -1 in one byte, read
  // here as 32 bits. A wider or non-integer form is refused with a type mismatch naming the
  // reader. A value cut off by the buffer's end fails with the offset it ran past.
  const Case cases[] = {
      {"00 FF", '4', kTagOk, -1, ""},
      {"0C", '4', kTagOk, 0, ""},
      {"01 FF 38", '4', kTagOk, -200, ""},
      {"02 80 00 00 00", '8', kTagOk, INT32_MIN, ""},
      {"03 00 00 00 00 80 00 00 00", '8', kTagOk, 1LL << 31, ""},
      {"00 7F", '1', kTagOk, 127, ""},
      {"01 7F FF", '2', kTagOk, 32767, ""},
      {"06 00", '4', kTagDecodeError, 0, "read 'Int32' type mismatch, tag: 0, get type: 6."},
      {"02 00 01 11 70", '2', kTagDecodeError, 0, "read 'Short' type mismatch, tag: 0, get type: 2."},
      {"01 01 2C", '1', kTagDecodeError, 0, "read 'Char' type mismatch, tag: 0, get type: 1."},
      {"06 00", '8', kTagDecodeError, 0, "read 'Int64' type mismatch, tag: 0, get type: 6."},
      {"02 00 01", '4', kTagDecodeError, 0, "buffer overflow when peekBuf, over 3."},
  };
  for (const Case& c : cases) {
    TagInputStream in(Hex(c.bytes));
    int64_t value = 0;
    int result;
    // ReadInt8 and ReadInt64 are called here without the required flag.
    if (c.width == '1') {
      int8_t v = 0;
      result = in.ReadInt8(&v, 0);
      value = v;
    } else if (c.width == '2') {
      int16_t v = 0;
      result = in.ReadInt16(&v, 0, true);
      value = v;
    } else if (c.width == '4') {
      int32_t v = 0;
      result = in.ReadInt32(&v, 0, true);
      value = v;
    } else {
      result = in.ReadInt64(&value, 0);
    }
    EXPECT_EQ(result, c.result) << c.bytes;
    if (c.result == kTagOk) {
      EXPECT_EQ(value, c.value) << c.bytes;
    } else {
      // On failure only the kept error text is checked, not the value.
      EXPECT_EQ(in.error(), Cut(c.error)) << c.bytes;
    }
  }
}

TEST(TagCodecRead, AbsentFieldsSucceedOnlyWhenOptional) {
  struct Case {
    const char* what;
    const char* bytes;
    uint8_t tag;
    bool required;
    int result;
    std::string error;
  };
  // Reading tag 3 stops at a higher tag, at the buffer's end or at a struct end, skipping lower
  // tags on the way. An optional field that is absent returns kTagOk but still leaves a message.
  const Case cases[] = {
      {"higher tag met, optional", "5C", 3, false, kTagOk, "tag 5 not found"},
      {"higher tag met, required", "5C", 3, true, kTagDecodeError, "require field not exist, tag: 3"},
      {"end of buffer, optional", "", 2, false, kTagOk, "buffer overflow when peekBuf, over 0."},
      {"end of buffer, required", "", 2, true, kTagDecodeError, "require field not exist, tag: 2"},
      {"struct end met, optional", "0B 2C", 2, false, kTagOk, "tag 0 not found"},
      {"two-byte head cut short", "F2", 20, false, kTagOk, "buffer overflow when peekBuf, over 1."},
      {"lower tag skipped", "1C 26 00 3C", 3, true, kTagOk, ""},
      {"high tag found", "F6 14 00 FC 1E", 30, true, kTagOk, ""},
  };
  for (const Case& c : cases) {
    TagInputStream in(Hex(c.bytes));
    int32_t value = 77;
    EXPECT_EQ(in.ReadInt32(&value, c.tag, c.required), c.result) << c.what;
    // The error column does double duty. An empty error means the field was found and read as 0.
    // Any text means the field was absent, so the target keeps 77.
    if (!c.error.empty()) {
      EXPECT_EQ(in.error(), Cut(c.error)) << c.what;
    }
    if (c.error.empty()) {
      EXPECT_EQ(value, 0) << c.what;
    } else {
      EXPECT_EQ(value, 77) << c.what << ": the target stays as it was";
    }
  }
}

TEST(TagCodecRead, FieldsReadInDescendingOrderAreNotFoundAgain) {
  TagInputStream in(Hex("1C 2C"));
  int32_t two = 5;
  ASSERT_EQ(in.ReadInt32(&two, 2, true), kTagOk);
  EXPECT_EQ(two, 0);
  int32_t one = 5;
  // Tag 1 lies behind the position reached by reading tag 2, so it counts as absent. The optional
  // read leaves 5 untouched, and the required read fails.
  EXPECT_EQ(in.ReadInt32(&one, 1, false), kTagOk);
  EXPECT_EQ(one, 5);
  EXPECT_EQ(in.ReadInt32(&one, 1, true), kTagDecodeError);
  EXPECT_STREQ(in.error(), "require field not exist, tag: 1");
}

TEST(TagCodecRead, TextsAndByteListsAreBoundsChecked) {
  const std::string length_above_limit = Hex("07 06 40 00 01");  // 104857601
  struct Case {
    const char* what;
    std::string bytes;
    bool byte_list;
    int result;
    std::string value;
    std::string error;
  };
  // Long text lengths are four signed bytes. 07 06 40 00 00 is 104857600, the limit itself, so one
  // more is refused, and a length with the top bit read as negative is refused too. Byte lists
  // carry an element head that must be 00, then a count read as an integer.
  const Case cases[] = {
      {"short text", Hex("06 02 61 62"), false, kTagOk, "ab", ""},
      {"long text", Hex("07 00 00 00 02 61 62"), false, kTagOk, "ab", ""},
      {"short text cut short", Hex("06 05 61"), false, kTagDecodeError, "", "buffer overflow when peekBuf, over 3."},
      {"long text length one above the limit", length_above_limit, false, kTagDecodeError, "",
       "invalid string size, tag: 0, size: 104857601"},
      {"long text length with the top bit", Hex("07 80 00 00 00"), false, kTagDecodeError, "",
       "invalid string size, tag: 0, size: -2147483648"},
      {"text read from an integer", Hex("0C"), false, kTagDecodeError, "",
       "read 'string' type mismatch, tag: 0, get type: 12."},
      {"byte list", Hex("0D 00 00 02 AA BB"), true, kTagOk, Hex("AA BB"), ""},
      {"byte list with another element type", Hex("0D 01 00 00"), true, kTagDecodeError, "",
       "type mismatch, tag: 0, type: 13, 1"},
      {"byte list of another type", Hex("06 00"), true, kTagDecodeError, "", "type mismatch, tag: 0, type: 6"},
      {"byte list with a negative count", Hex("0D 00 00 FF"), true, kTagDecodeError, "",
       "invalid size, tag: 0, type: 13, 0, size: -1"},
      {"byte list longer than the buffer", Hex("0D 00 00 05 AA"), true, kTagDecodeError, "",
       "buffer overflow when peekBuf, over 5."},
  };
  for (const Case& c : cases) {
    TagInputStream in(c.bytes);
    std::string value;
    const int result = c.byte_list ? in.ReadByteList(&value, 0) : in.ReadText(&value, 0, true);
    EXPECT_EQ(result, c.result) << c.what;
    // A failed read leaves the target empty.
    EXPECT_EQ(value, c.value) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(in.error(), Cut(c.error)) << c.what;
    }
  }
}

TEST(TagCodecRead, TextOfExactlyTheLimitIsAccepted) {
  std::string bytes = Hex("07 06 40 00 00");
  // The length written above is 104857600, so exactly kTagMaxTextSize bytes follow it.
  bytes.append(kTagMaxTextSize, 'z');
  TagInputStream in(bytes);
  // Frees the test's own buffer of about 100 MiB before the read.
  std::string().swap(bytes);
  std::string text;
  ASSERT_EQ(in.ReadText(&text, 0, true), kTagOk);
  EXPECT_EQ(text.size(), kTagMaxTextSize);
}

TEST(TagCodecSkip, FieldsAreSkippedByTypeOrRefused) {
  struct Case {
    const char* what;
    const char* bytes;  // fields before a zero at tag 9
    int result;
    std::string error;
  };
  // Each case puts fields before a zero at tag 9 (9C), so reading tag 9 must skip them all and
  // consume the buffer. The first case holds 1-, 2-, 4- and 8-byte integers, types of 4 and 8
  // bytes, and a short and a long text.
  const Case cases[] = {
      {"every skippable type", "00 01 11 00 01 22 00 00 00 01 33 00 00 00 00 00 00 00 01 44 00 00 00 00 "
                               "55 00 00 00 00 00 00 00 00 66 02 61 62 77 00 00 00 01 61 9C",
       kTagOk, ""},
      {"map and list", "08 00 02 06 01 61 10 01 06 00 0C 19 00 02 0C 0A 0B 9C", kTagOk, ""},
      {"nested structs", "0A 0A 0C 0B 1C 0A 0B 0B 9C", kTagOk, ""},
      {"byte list", "1D 00 00 02 AA BB 9C", kTagOk, ""},
      {"type 14", "1E 9C", kTagDecodeError, "skipField with invalid type, type value:14."},
      {"byte list with another element type", "1D 02 9C", kTagDecodeError,
       "skipField with invalid type, type value: 13, 2."},
      {"text running past the end", "16 09 61 9C", kTagDecodeError, "buffer overflow when peekBuf, over 4."},
      {"map whose entries run past the end", "18 00 05 06 00 9C", kTagDecodeError,
       "buffer overflow when peekBuf, over 6."},
      {"struct without its end", "0A 1C 9C", kTagDecodeError, "buffer overflow when peekBuf, over 3."},
  };
  for (const Case& c : cases) {
    TagInputStream in(Hex(c.bytes));
    int32_t value = 5;
    EXPECT_EQ(in.ReadInt32(&value, 9, false), c.result) << c.what;
    if (c.result == kTagOk) {
      EXPECT_EQ(value, 0) << c.what;
      // A successful skip leaves no bytes unread.
      EXPECT_EQ(in.remaining(), 0u) << c.what;
    } else {
      EXPECT_EQ(in.error(), Cut(c.error)) << c.what;
    }
  }
}

// Peers decide how deep fields nest; skipping must not use the stack for each level.
TEST(TagCodecSkip, DeepNestingIsSkippedWithoutRecursion) {
  // With one stack frame per level, these inputs would need 300000 frames.
  constexpr int kLevels = 300000;
  std::string lists;
  // Each level is a one-element list at tag 0 whose element is the next list. The innermost
  // element is a zero, and a zero at tag 1 follows the whole nest.
  for (int i = 0; i < kLevels; ++i) lists += Hex("09 00 01");
  lists += Hex("0C 1C");
  std::string structs;
  // Each level opens a struct that holds a one-entry map, whose entry leads into the next level.
  for (int i = 0; i < kLevels; ++i) structs += Hex("0A 08 00 01 0C");
  structs += Hex("0C 0C");  // the innermost map entry
  // One struct end per level closes the levels in turn.
  for (int i = 0; i < kLevels; ++i) structs += Hex("0B");
  structs += Hex("1C");
  for (const std::string* bytes : {&lists, &structs}) {
    TagInputStream in(*bytes);
    int32_t value = 5;
    // Tag 1 lies past all the nesting, so finding it shows that every level was skipped.
    EXPECT_EQ(in.ReadInt32(&value, 1, true), kTagOk) << in.error();
    EXPECT_EQ(value, 0);
  }
}

TEST(TagCodecRead, StructsRunToTheirMatchingEnd) {
  // Inside the struct, an empty struct at tag 0 lies between the two fields and is skipped while
  // seeking tag 1. The read must stop at the outer struct's end so that the 1C after it is still
  // found.
  TagInputStream in(Hex("0A 01 01 2C 0A 0B 16 01 61 0B 1C"));
  PairRecord pair;
  ASSERT_EQ(in.ReadStruct(&pair, 0), kTagOk) << in.error();
  EXPECT_EQ(pair.first, 300);
  EXPECT_EQ(pair.second, "a");
  int32_t after = 5;
  EXPECT_EQ(in.ReadInt32(&after, 1, true), kTagOk);
  EXPECT_EQ(after, 0);

  TagInputStream not_struct(Hex("0C"));
  EXPECT_EQ(not_struct.ReadStruct(&pair, 0), kTagDecodeError);
  EXPECT_STREQ(not_struct.error(), Cut("read 'struct' type mismatch, tag: 0, get type: 12.").c_str());

  // This struct holds only tag 0. PairRecord's required tag 1 fails, and ReadStruct passes that
  // error on.
  TagInputStream missing_field(Hex("0A 0C 0B"));
  EXPECT_EQ(missing_field.ReadStruct(&pair, 0), kTagDecodeError);
  EXPECT_STREQ(missing_field.error(), "require field not exist, tag: 1");
}

TEST(TagCodecRead, MapsKeepEntriesEncodedOrDecoded) {
  const std::string bytes = Hex("08 00 01 06 01 6B 16 01 76");
  TagMap raw("string");
  TagInputStream raw_in(bytes);
  // ReadMap keeps each key and value as its encoded field bytes.
  ASSERT_EQ(raw_in.ReadMap(&raw, 0, true), kTagOk);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(ToHex(raw.keys()[0]), "06 01 6B");
  EXPECT_EQ(ToHex(raw.values()[0]), "16 01 76");

  TagMap texts("string");
  TagInputStream texts_in(bytes);
  // ReadTextMap decodes the same entries as texts.
  ASSERT_EQ(texts_in.ReadTextMap(&texts, 0, true), kTagOk);
  EXPECT_EQ(texts.Find("k"), "v");

  struct Bad {
    const char* bytes;
    std::string error;
  };
  // Cases: a wrong type, a negative count, and a value whose text length runs past the buffer.
  const Bad bad[] = {
      {"06 00", "read 'map' type mismatch, tag: 0, get type: 6."},
      {"08 00 FF", "invalid map, tag: 0, size: -1"},
      {"08 00 01 06 01 6B 16 05 76", "buffer overflow when peekBuf, over 9."},
  };
  for (const Bad& b : bad) {
    TagMap map("string");
    TagInputStream in(Hex(b.bytes));
    EXPECT_EQ(in.ReadMap(&map, 0, true), kTagDecodeError) << b.bytes;
    EXPECT_EQ(in.error(), Cut(b.error)) << b.bytes;
  }
}

TEST(TagCodecRead, TextToBytesMapKeepsBrokenEntriesAndStopsWhenStuck) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t entries;
    std::string detail;
  };
  // ReadTextToBytesMap returns kTagOk in every case. An absent map gives no entries, and an entry
  // whose key is not text is still counted. A huge count with no entry bytes ends after one entry
  // instead of running through the count.
  const Case cases[] = {
      {"one entry", Hex("08 00 01 06 06") + "detail" + Hex("1D 00 00 02 AA BB"), 1, Hex("AA BB")},
      {"absent map", Hex(""), 0, ""},
      {"an entry with a key of another type before a good one",
       Hex("08 00 02 0C 1D 00 00 01 AA 06 06") + "detail" + Hex("1D 00 00 01 CC"), 2, Hex("CC")},
      {"a count far beyond the entries", Hex("08 02 7F FF FF FF"), 1, ""},
  };
  for (const Case& c : cases) {
    TagMap map("list<char>");
    TagInputStream in(c.bytes);
    EXPECT_EQ(in.ReadTextToBytesMap(&map, 0), kTagOk) << c.what;
    EXPECT_EQ(map.size(), c.entries) << c.what;
    // Find gives nothing for a missing key, hence value_or.
    EXPECT_EQ(map.Find("detail").value_or(""), c.detail) << c.what;
  }
}

}  // namespace report_sdk
