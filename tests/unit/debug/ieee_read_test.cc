// The IEEE-695 reader on hand-made records: the encodings, what each record kind records,
// and every message that a bad input causes, with the offset and byte it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ieee_test_support.h"

namespace {

using namespace ieee_test;

// A unit "m": BB1 with size 0 and the name, 5 bytes.
bytes unit() { return bytes().bb(1, "m"); }

// Builds the text of a message that names a place: the offset from the start of the data and the
// byte found there, both in hex.
std::string at(size_t offset, const char* message, uint8_t byte) {
  char text[200];
  std::snprintf(text, sizeof text, "in.o: 0x%zx: %s (0x%x)\n", offset, message, byte);
  return text;
}

// For messages that name the input but no offset, such as those about data that ends too soon.
std::string plain(const char* message) { return std::string("in.o: ") + message + "\n"; }

// The label goes with a failed check, since all cases run in one loop.
struct failure_case {
  const char* what;
  bytes data;
  std::string expected;  // standard error
};

// A struct "C" of one member "x" (int at byte 0) as type 256, named by variable 32, then the
// NN of a C++ record's variable 33 and its ATN 62 announcing `count` records.
bytes class_prefix(uint32_t count) {
  // The last three calls are already part of `count`, so class_prefix(8) leaves five records for
  // the case itself, just what a base takes.
  return unit()
      .nn(32, "C")
      .ty(256, 32)
      .num('S')
      .num(4)
      .id("x")
      .num(16)
      .num(0)
      .nn(33, "")
      .cxx(33, count)
      .asn(33, 'T')
      .asn(33, 'o')
      .atn65(33, "C");
}

// A C++ misc record of `count` records starting with the code letter.
bytes misc_prefix(bytes before, uint32_t count, uint32_t code) {
  // The code letter is the first of the `count` records. `before` is taken by value, so the
  // caller's bytes stay as they were.
  return before.nn(40, "").cxx(40, count).asn(40, code);
}

TEST(IeeeRead, EveryBadInputFailsWithItsMessage) {
  std::vector<failure_case> cases;
  // A message without a position.
  auto add = [&](const char* what, bytes data, std::string expected) {
    // Takes the expected text whole, which also suits messages that do not come from the reader
    // and lack the "in.o: " start.
    cases.push_back({what, std::move(data), std::move(expected)});
  };
  // A message about the first byte of `tail`, or the byte `delta` further.
  auto fail = [&](const char* what, const bytes& prefix, const bytes& tail, const char* message,
                  size_t delta = 0) {
    // The place is worked out from the prefix's size, so a case stays right when its prefix
    // changes. The tail must hold more than `delta` bytes.
    bytes data = prefix;
    data.append(tail);
    cases.push_back({what, data, at(prefix.size() + delta, message, tail.b[delta])});
  };
  // Calls on a bytes object add to it in place; that is why the cases below start from a copy,
  // bytes(t), and leave t usable for the next.
  bytes t = unit().nn(32, "t").ty(256, 32);  // a TY up to its type code

  // Encodings.
  add("data ends inside a record", unit().byte(0xf0),
      plain("unexpected end of debugging information"));
  // 0x84 announces four value bytes and two follow.
  add("a number runs past the end", unit().byte(0xf0).raw({0x84, 1, 2}),
      plain("unexpected end of debugging information"));
  // The name's length says 5, with one character left.
  add("a name runs past the end", unit().nn(32, "").raw({0xf0, 33, 5, 'a'}),
      plain("unexpected end of debugging information"));
  // An ASN starts with the pair 0xe2 0xce; here the second byte is gone.
  add("an ASN cut after its first byte", unit().nn(32, "v").atn(32, 16, 8).byte(0xe2),
      plain("unexpected end of debugging information"));
  // 0x84 and 0x88 are followed by four and eight value bytes; 0x89 is no number at all.
  fail("a required number is absent", unit().byte(0xf0), bytes().byte(0x89), "invalid number");
  fail("a required name is absent", unit().raw({0xf0, 32}), bytes().byte(0xe0),
       "invalid string length");
  fail("a record starts with a number", unit(), bytes().byte(0x05), "unexpected number");
  fail("an unknown record", unit(), bytes().byte(0xf3), "unexpected record type");
  fail("0xf1 without 0xce", unit(), bytes().raw({0xf1, 0x00}), "unexpected record type");

  // Variable and type indexes.
  fail("NN index below 32", unit().byte(0xf0), bytes().num(31).id("v"), "illegal variable index");
  // An index this high has to be refused before a table is made large enough to hold it.
  fail("NN index beyond the table limit", unit().byte(0xf0), bytes().num(0xfffffff0).id("v"),
       "illegal variable index");
  // Type indexes start at 256; the numbers below stand for builtin types.
  fail("TY index below 256", unit().nn(32, "t").byte(0xf2), bytes().num(255).byte(0xce).num(32),
       "illegal type index");
  fail("TY index beyond the table limit", unit().nn(32, "t").byte(0xf2),
       bytes().num(0xffffff00).byte(0xce).num(32), "illegal type index");
  fail("TY without 0xce", unit().nn(32, "t").byte(0xf2).num(256), bytes().byte(0x00),
       "unknown TY code");
  fail("TY variable below 32", unit().nn(32, "t").byte(0xf2).num(256).byte(0xce),
       bytes().num(3), "illegal variable index");
  // 40 is a valid index, but the unit has named only 32.
  fail("TY variable never named", unit().nn(32, "t").byte(0xf2).num(256).byte(0xce),
       bytes().num(40), "undefined variable in TY");
  fail("TY code C", t, bytes().num('C').num(16).num(1).num(10), "unknown TY code");
  fail("TY code f", t, bytes().num('f'), "Pascal file name not supported");
  fail("TY qualifier 3", bytes(t).num('n'), bytes().num(3).num(16), "unsupported qualifier");
  fail("a type index beyond the table limit", bytes(t).num('P'), bytes().num(0x7fffffff),
       "illegal type index");
  fail("builtin 25", bytes(t).num('P'), bytes().num(25), "BCD float type not supported");
  fail("builtin 26", bytes(t).num('P'), bytes().num(26), "unknown builtin type");
  // A builtin from 32 on can be a pointer to the one 32 lower: 60 leads to 28, which is unknown,
  // as 43 leads to 11 and 48 to 16 in cases that work.
  fail("builtin 60 points at builtin 28", bytes(t).num('P'), bytes().num(60),
       "unknown builtin type");
  fail("builtin 200", bytes(t).num('P'), bytes().num(200), "unknown builtin type");
  // The message has no "in.o: " because the debugging record refuses the name, not the reader:
  // without a BB there is no file to put it in.
  add("a type before any unit", bytes().nn(32, "t").ty(256, 32).num('P').num(16),
      "debug_name_type: no current file\n");

  // Blocks.
  fail("an unknown block kind", unit().byte(0xf8), bytes().raw({7, 0, 0}), "unknown BB type");
  // The first BE closes the unit, so the second finds nothing open.
  fail("BE without BB", unit().be(), bytes().be(), "stack underflow");
  bytes deep = unit();
  // The unit is itself an open block, so the stack of 16 is full after 15 of these and the last
  // one is the 17th.
  for (int i = 0; i < 16; ++i) deep.bb(3, "");
  add("a 17th open block", deep, plain("stack overflow"));
  // The unit is never closed, and the end of the data is not taken as closing it.
  add("blocks left open", unit(), plain("blocks left on stack at end"));

  // Expressions, in the address of a plain block: BB6, size 0, empty name, frame 0, type 0.
  bytes block = unit().bb(6, "").num(0).num(0);
  // Ten values fill the expression stack; the eleventh, num(10), is the one reported.
  bytes ten;
  for (int i = 0; i < 10; ++i) ten.num(i);
  fail("eleven numbers", bytes(block).append(ten), bytes().num(10), "expression stack overflow");
  // 0xa5 adds two values and the stack holds one.
  fail("an operator without operands", bytes(block).num(1), bytes().byte(0xa5),
       "expression stack underflow");
  fail("a section that does not exist", block, bytes().raw({0xd2, 5}), "unknown section");
  // An expression ends at the first byte that cannot belong to it, here the BE, and must then have
  // left exactly one value. The message names that byte, not the start of the expression.
  fail("two values left", bytes(block).num(1).num(2), bytes().be(), "expression stack mismatch");
  fail("no value", block, bytes().be(), "expression stack mismatch");

  // Attributes: ATN, variable index, type index, attribute type.
  bytes v = unit().nn(32, "v");
  // As with TY, an index in range is not enough: the variable must have had its NN.
  fail("ATN of a variable never named", unit().raw({0xf1, 0xce}), bytes().num(40).num(0).num(1),
       "undefined variable in ATN");
  fail("ATN of variable 5 but type 9", unit().raw({0xf1, 0xce}), bytes().num(5).num(0).num(1),
       "illegal variable index");
  fail("an unknown attribute", bytes(v).raw({0xf1, 0xce, 32, 0}), bytes().num(99),
       "unknown ATN type");
  // Attribute 8 makes a global variable, whose address comes in an ASN straight after; the BE
  // stands where that should be.
  fail("ATN 8 without its ASN", bytes(v).atn(32, 16, 8), bytes().be(), "missing required ASN");
  fail("a C++ record with a name", bytes(v).atn(32, 0, 62).num('P').num(1), bytes().id("s"),
       "unexpected string in C++ misc");
  // One record is announced, and a BE comes in its place.
  fail("a misc record holding a BE", bytes(v).atn(32, 0, 63).num(0).num(1), bytes().be(),
       "bad misc record");
  // The tail is f1 ce 20 00 40 and then the name. Offset 3 is the type index, where the pair of
  // numbers starts; the 0x40 that is wrong comes one byte later.
  fail("ATN65 with a second number other than 65", bytes(v).atn(32, 0, 63).num(0).num(1),
       bytes().atn(32, 0, 64).id("x"), "bad ATN65 record", 3);
  // R and the 0 use up the two records announced, but the kind of reference must still be followed
  // by a name.
  fail("a reference record without its ATN65", misc_prefix(unit(), 2, 'R').asn(40, 0),
       bytes().be(), "missing required ATN65");

  // C++ class records (class_prefix holds 3 records of the count).
  bytes c = class_prefix(4);
  // No type has the tag "Q"; the count of 3 is complete, so the name is all that is wrong.
  fail("a class of an unknown tag", misc_prefix(unit(), 3, 'T').asn(40, 'o'),
       bytes().atn65(40, "Q"), "undefined C++ object");
  fail("an unknown object spec", class_prefix(4), bytes().asn(33, 'q'),
       "unrecognized C++ object spec");
  fail("a base with both a field name and no inline number", class_prefix(8),
       bytes().asn(33, 'b').asn(33, 0).atn65(33, "C").asn(33, 0).atn65(33, ""),
       "unsupported C++ object type");
  fail("a base that is not a tag", class_prefix(8),
       bytes().asn(33, 'b').asn(33, 0).atn65(33, "Q").asn(33, 0).atn65(33, "x"),
       "C++ base class not defined");
  // The base C is found, being the class itself, but its one field is x.
  fail("a base member that is not a field", class_prefix(8),
       bytes().asn(33, 'b').asn(33, 0).atn65(33, "C").asn(33, 0).atn65(33, "y"),
       "C++ base class not found in container");
  // The same records with 0 for the 3 get as far as the search for the field, as the next case
  // shows.
  fail("a data member of visibility 3", class_prefix(7),
       bytes().asn(33, 'd').asn(33, 3).atn65(33, "x").atn65(33, "x"), "unknown C++ visibility");
  fail("a data member that is not a field", class_prefix(7),
       bytes().asn(33, 'd').asn(33, 0).atn65(33, "y").atn65(33, "y"),
       "C++ data member not found in container");
  // "C" is a known type, but a struct.
  fail("a method whose function is not a function", class_prefix(8),
       bytes().asn(33, 'm').asn(33, 0).atn65(33, "f").atn65(33, "C").asn(33, 0),
       "bad type for C++ method function");
  // The code v makes the method virtual and the flag 4 static. No function f is defined here, so
  // the message also shows that the flags are judged before the function is looked up.
  fail("a static virtual method", class_prefix(9),
       bytes().asn(33, 'v').asn(33, 4).atn65(33, "f").atn65(33, "f").asn(33, 1).asn(33, 0),
       "C++ static virtual method");
  fail("an overhead spec without flags", class_prefix(5), bytes().asn(33, 'o').asn(33, 0),
       "unrecognized C++ object overhead spec");
  fail("a virtual table held by an unknown tag", class_prefix(8),
       bytes().asn(33, 'z').atn65(33, "").asn(33, 0).atn65(33, "Q").asn(33, 0),
       "undefined C++ vtable");
  // In a G type each field gives its position and its size in bits, so this sets the position
  // itself to all ones.
  bytes g = unit().nn(32, "G").ty(256, 32).num('G').num(4).id("x").num(16).num(0xffffffff).num(0);
  fail("a data member at bit position all ones",
       bytes(g).nn(33, "").cxx(33, 7).asn(33, 'T').asn(33, 'o').atn65(33, "G"),
       bytes().asn(33, 'd').asn(33, 0).atn65(33, "x").atn65(33, "x"),
       "bad C++ field bit pos or size");
  // E is defined with size 0 and no members, which leaves no list in which to look for the base's
  // field.
  fail("a base of a struct without fields",
       unit().nn(32, "E").ty(256, 32).num('S').num(0).nn(33, "").cxx(33, 8).asn(33, 'T')
           .asn(33, 'o').atn65(33, "E"),
       bytes().asn(33, 'b').asn(33, 0).atn65(33, "E").asn(33, 0).atn65(33, "x"),
       "C++ object has no fields");
  // An X function carries no list of arguments, unlike the x one used for default values below. C
  // comes second so that the method has a class to be in.
  bytes x = unit().nn(32, "f").ty(256, 32).num('X').num(0).num(16).num(0).nn(34, "C")
                .ty(257, 34).num('S').num(4).id("x").num(16).num(0);
  fail("a method function without argument types",
       bytes(x).nn(33, "").cxx(33, 8).asn(33, 'T').asn(33, 'o').atn65(33, "C"),
       bytes().asn(33, 'm').asn(33, 0).atn65(33, "f").atn65(33, "f").asn(33, 0),
       "no type information for C++ method function");

  // Other C++ records.
  fail("an unknown misc record", unit().nn(40, "").cxx(40, 1), bytes().asn(40, 'q'),
       "unrecognized C++ misc record");
  // No block of a function is open, so there are no arguments for the values to belong to.
  fail("default values outside a function", unit().nn(40, "").cxx(40, 3),
       bytes().asn(40, 'B').atn65(40, "f").asn(40, 0), "C++ default values not in a function");
  // f: a function of one int argument, and its block.
  bytes fn = unit().nn(32, "f").ty(256, 32).num('x').num(0).num(0).num(0).num(16).num(1).num(16)
                 .num(0).bb(4, "f").num(0).num(256).num(0x100);
  // The 1 says that one default value follows, and 9 is not a type of value. With 0 there, as in
  // the next two cases, the record left over is the number of a reference argument.
  fail("a default value of type 9", misc_prefix(bytes(fn), 4, 'B').atn65(40, "f").asn(40, 1),
       bytes().asn(40, 9), "unrecognized C++ default type");
  // Argument 1 is the int. A reference is recorded as a pointer and turned into a reference
  // afterwards, so another type cannot be changed.
  fail("a reference argument that is not a pointer",
       misc_prefix(bytes(fn), 4, 'B').atn65(40, "f").asn(40, 0), bytes().asn(40, 1),
       "reference parameter is not a pointer");
  // The function has one argument; 7 must be refused by the same message, not looked up past the
  // end.
  fail("a reference argument beyond the arguments",
       misc_prefix(bytes(fn), 4, 'B').atn65(40, "f").asn(40, 0), bytes().asn(40, 7),
       "reference parameter is not a pointer");
  bytes r = unit().nn(40, "").cxx(40, 3);
  fail("a reference of kind 4", r, bytes().asn(40, 'R').asn(40, 4).atn65(40, "v"),
       "unrecognized C++ reference type");
  // Kind 0 is valid, but nothing named v was recorded.
  fail("a reference to no variable", r, bytes().asn(40, 'R').asn(40, 0).atn65(40, "v"),
       "C++ reference not found");
  bytes iv = unit().nn(32, "v").atn(32, 16, 8).asn(32, 0x1000).nn(40, "").cxx(40, 3);
  // v exists with type 16, an int, and gets the same answer as a variable that is not there.
  fail("a reference to a variable that is not a pointer", iv,
       bytes().asn(40, 'R').asn(40, 0).atn65(40, "v"), "C++ reference not found");
  bytes pv = unit().nn(32, "v").atn(32, 48, 8).asn(32, 0x1000);
  // Type 48 is a pointer to type 16. The first record makes a reference of it, so the second,
  // under variable 41, finds v but no pointer to change.
  bytes twice = misc_prefix(bytes(pv), 3, 'R').asn(40, 0).atn65(40, "v").nn(41, "").cxx(41, 3);
  fail("a reference made twice", twice, bytes().asn(41, 'R').asn(41, 0).atn65(41, "v"),
       "C++ reference is not pointer");
  // Kind 3 names a class and then a member; C has a size but no fields to search.
  fail("a member reference in a class without fields",
       unit().nn(32, "C").ty(256, 32).num('S').num(4).nn(40, "").cxx(40, 4),
       bytes().asn(40, 'R').asn(40, 3).atn65(40, "C").atn65(40, "x"),
       "C++ reference in class with no fields");

  // Each case is parsed afresh. The whole output is compared, so an extra message fails a case as
  // surely as a wrong one.
  for (const failure_case& fc : cases) {
    parse_result result = parse(fc.data.b);
    EXPECT_FALSE(result.ok) << fc.what;
    EXPECT_EQ(result.messages, fc.expected) << fc.what;
  }
}

TEST(IeeeRead, WarningsLetTheReadingGoOn) {
  bytes data = unit()
                   .nn(32, "v")
                   .atn(32, 0, 11)
                   .atn(32, 0, 12)
                   .num(1)
                   .num(2)
                   .num(3)
                   .num(4)
                   .bb(6, "")
                   .num(0)
                   .num(0)
                   .num(1)
                   .num(2)
                   .byte(0xa5)
                   .byte(0xb0)
                   .be()
                   .num(3)
                   .be();
  bytes head = unit().nn(32, "v");
  // The ATN11 record takes five bytes, f1 ce 20 00 0b, so the next starts 5 after the head. The
  // warnings name the attribute's number, which is 4 bytes into its record.
  size_t atn12 = head.size() + 5;
  parse_result r = parse(data.b);
  // The expression warns and goes on; the block is a plain block outside a function,
  // which the record refuses.
  EXPECT_EQ(r.messages, at(head.size() + 4, "unsupported ATN11", 11) +
                            at(atn12 + 4, "unsupported ATN12", 12) +
                            at(atn12 + 9 + 9, "unsupported IEEE expression operator", 0xb0) +
                            "debug_start_block: no current block\n");
  EXPECT_FALSE(r.ok);
  // In a function, the operator is passed over and the expression still yields 3.
  bytes fn = unit().bb(4, "f").num(0).num(16).num(1).num(2).byte(0xa5).byte(0xb0).be().num(0x1ff)
                 .be();
  r = parse(fn.b);
  EXPECT_TRUE(r.ok);
  // The expression starts after the return type; 1, 2 and 0xa5 take three bytes before the
  // operator.
  EXPECT_EQ(r.messages, at(unit().bb(4, "f").num(0).num(16).size() + 3,
                           "unsupported IEEE expression operator", 0xb0));
  // 1 + 2 gives the start, 3. The end is written as the last address, 0x1ff, and recorded as one
  // past it, 512.
  EXPECT_EQ(summary(r.handle.get()), "unit m\n  function f global returns int4s\n    block 3..512\n");
}

TEST(IeeeRead, NumbersNamesAndExpressions) {
  input_file in;
  // Section number 3 at 0x4000, for the expression of d that refers to it.
  in.add_section(".text", 3, 0x4000);
  // 300 characters are more than one length byte can count, so the name needs a longer form of
  // length.
  std::string long_name(300, 'n');
  bytes data = unit()
                   .nn(32, "a")
                   .atn(32, 16, 8)
                   .raw({0xe2, 0xce, 32, 0x84, 0x12, 0x34, 0x56, 0x78})  // four value bytes
                   .nn(33, "b")
                   .atn(33, 16, 8)
                   .raw({0xe2, 0xce, 33, 0x88, 9, 9, 9, 9, 0, 0, 1, 2})  // low 32 bits count
                   .nn(34, long_name)
                   .atn(34, 16, 8)
                   .raw({0xe2, 0xce, 34, 0x10, 0x20, 0xa5, 0x30, 0xa6})  // 16 + 32 - 48
                   .nn(35, "d")
                   .atn(35, 16, 8)
                   .raw({0xe2, 0xce, 35, 0xd2, 3, 0x08, 0xa5, 0x90})  // .text + 8, comma
                   .be();
  parse_result r = parse(data.b, &in);
  ASSERT_TRUE(r.ok) << r.messages;
  // For a, 0x12345678 is 305419896. For b, the upper four of the eight bytes are dropped and
  // 0x0102 is 258. The third is 16 + 32 - 48 = 0. For d, 0x4000 + 8 is 16392, and the trailing
  // comma changes nothing.
  EXPECT_EQ(summary(r.handle.get()),
            "unit m\n"
            "  var a kind=1 val=305419896 : int4s\n"
            "  var b kind=1 val=258 : int4s\n"
            "  var " + long_name + " kind=1 val=0 : int4s\n"
            "  var d kind=1 val=16392 : int4s\n");
}

TEST(IeeeRead, TypesBuiltinsAndForwardReferences) {
  // Variable p comes before the TY of its type 300, so the reader has to hold a place for the type
  // and fill it in later.
  bytes data = unit()
                   .nn(32, "p")
                   .atn(32, 300, 8)  // type 300 before its definition
                   .asn(32, 0x10)
                   .nn(33, "t300")
                   .ty(300, 33)
                   .num('T')
                   .num(43)  // pointer to builtin 11
                   .nn(34, "arr")
                   .ty(301, 34)
                   .num('Z')
                   .num(19)
                   .num(9)
                   .nn(35, "arr_v")
                   .atn(35, 301, 8)
                   .asn(35, 0x20)
                   .nn(36, "bits")
                   .ty(302, 36)
                   .num('G')
                   .num(4)
                   .id("lo")
                   .num(17)
                   .num(0)
                   .num(3)
                   .id("hi")
                   .num(17)
                   .num(3)
                   .num(5)
                   .nn(37, "")
                   .ty(303, 37)
                   .num('g')
                   .num(0)
                   .num(6)  // an unsigned 4-byte int of 6 bits
                   .nn(38, "packed")
                   .ty(304, 38)
                   .num('S')
                   .num(4)
                   .id("f")
                   .num(303)
                   .num(9)
                   .id("w")
                   .num(21)
                   .num(2)
                   .nn(39, "qual")
                   .ty(305, 39)
                   .num('n')
                   .num(2)
                   .num(16)
                   .nn(40, "colors")
                   .ty(306, 40)
                   .num('N')
                   .id("red")
                   .num(1)
                   .id("")
                   .num(7)
                   .id("blue")
                   .num(0xffffffff)
                   .nn(41, "rng")
                   .ty(307, 41)
                   .num('R')
                   .num(1)
                   .num(5)
                   .num(0)
                   .num(2)
                   .nn(42, "v_rng")
                   .atn(42, 307, 8)
                   .asn(42, 0x30)
                   .be();
  parse_result r = parse(data.b);
  ASSERT_TRUE(r.ok) << r.messages;
  // The range is given as low 1, high 5, not signed, 2 bytes. Of the enum's names the empty one is
  // left out, and 0xffffffff is read as -1. In an S struct a plain member's position is in bytes,
  // so w at 2 is bit 16, while f, whose type is a 6-bit field, has its position 9 in bits. The
  // t300 pointer is builtin 43, thus 32 + 11. Variable p shows the name t300, so the place held
  // for it was filled.
  EXPECT_EQ(summary(r.handle.get()),
            "tag bits = struct size=4{lo:int4u@0/3 v0;hi:int4u@3/5 v0;}\n"
            "tag colors = enum{red=1,blue=-1,}\n"
            "tag packed = struct size=4{f:int4u@9/6 v0;w:int2s@16/0 v0;}\n"
            "typedef t300 = *float8\n"
            "unit m\n"
            "  var p kind=1 val=16 : t300\n"
            "  var arr_v kind=1 val=32 : array(int1s 0..9)\n"
            "  var v_rng kind=1 val=48 : range(int2u 1..5)\n");
}

TEST(IeeeRead, UnitsFunctionsBlocksAndLines) {
  // The blocks nest as in a real input: the types shared by the units come first, in a BB2, then
  // the unit, its public and its local symbols, and its line numbers. Each BE must match an open
  // BB, and those of functions and inner blocks are followed by the block's last address.
  bytes data = bytes()
                   .bb(2, "")
                   .nn(32, "gt")
                   .ty(256, 32)
                   .num('T')
                   .num(16)
                   .be()
                   .bb(1, "first")
                   .bb(3, "first")
                   .nn(33, "g")
                   .atn(33, 256, 8)  // a global type from the BB2 block
                   .asn(33, 0x1000)
                   .bb(4, "main")
                   .num(0)
                   .num(16)
                   .num(0x100)
                   .nn(34, "s")
                   .atn(34, 16, 3)
                   .asn(34, 0x2000)
                   .nn(35, "rg")
                   .atn(35, 16, 2)
                   .num(4)
                   .bb(6, "")
                   .num(0)
                   .num(0)
                   .num(0x110)
                   .nn(36, "loc")
                   .atn(36, 16, 1)
                   .num(0xfffffffc)
                   .be()
                   .num(0x1ff)
                   .be()
                   .num(0x2ff)
                   .bb(6, "helper")
                   .num(0)
                   .num(1)
                   .num(0x300)
                   .be()
                   .num(0x30f)
                   .bb(6, "__XRYCPP")
                   .num(0)
                   .num(0)
                   .num(0x30f)
                   .be()
                   .num(0x30f)
                   .be()
                   .bb(5, "first.c")
                   .nn(37, "")
                   .atn(37, 0, 7)
                   .num(10)
                   .num(0)
                   .asn(37, 0x100)
                   .bb(5, "inc.h")
                   .nn(38, "")
                   .atn(38, 0, 7)
                   .num(3)
                   .num(1)
                   .num(2)
                   .num(4)
                   .asn(38, 0x110)
                   .be()
                   .atn(37, 0, 7)
                   .num(11)
                   .num(0)
                   .asn(37, 0x120)
                   .be()
                   .bb(10, "first")
                   .id("")
                   .num(0)
                   .id("tool")
                   .bb(11, "")
                   .num(1)
                   .num(1)
                   .num(0x100)
                   .be()
                   .num(0x300)
                   .be()
                   .be();
  parse_result r = parse(data.b);
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_EQ(summary(r.handle.get()),
            "typedef gt = int4s\n"
            "unit first\n"
            "  var g kind=1 val=4096 : gt\n"
            "  function main global returns int4s\n"
            "    block 256..768\n"
            "      var s kind=3 val=8192 : int4s\n"
            "      var rg kind=5 val=4 : int4s\n"
            "      block 272..512\n"
            "        var loc kind=4 val=4294967292 : int4s\n"
            "  function helper static returns void\n"
            "    block 768..784\n"
            "  line first.c:10 @256\n"
            "  line inc.h:3 @272\n"
            "  line first.c:11 @288\n");
}

// Register numbers of architectures whose numbering the format shifts.
TEST(IeeeRead, RegisterNumbersFollowTheArchitecture) {
  // The two architectures differ in the fourth number and the names, so nothing else here can
  // cause the different shifts.
  static const mox_architecture shifted_up = {32, 32, 8, 2, 0, "up", "up", 2, true,
                                              nullptr, nullptr, nullptr};
  static const mox_architecture shifted_down = {32, 32, 8, 4, 0, "down", "down", 2, true,
                                                nullptr, nullptr, nullptr};
  // The same bytes serve both runs: registers 16 and 3, one on each side of the point where the
  // first architecture starts to shift.
  bytes data = unit().bb(4, "f").num(0).num(16).num(0).nn(32, "a").atn(32, 16, 2).num(16)
                   .nn(33, "b").atn(33, 16, 2).num(3).be().num(0xf).be();
  // The first adds 2 from some number above 3 on: 16 becomes 18 and 3 stays. The second takes 1
  // from both, giving 15 and 2.
  for (auto [arch, a, b] : {std::tuple{&shifted_up, 18, 3}, std::tuple{&shifted_down, 15, 2}}) {
    // A new input for each run, so that no architecture is carried over from the one before.
    input_file in;
    in.d->architecture = arch;
    parse_result r = parse(data.b, &in);
    ASSERT_TRUE(r.ok) << r.messages;
    EXPECT_EQ(summary(r.handle.get()),
              "unit m\n  function f global returns int4s\n    block 0..16\n"
              "      var a kind=5 val=" + std::to_string(a) + " : int4s\n"
              "      var b kind=5 val=" + std::to_string(b) + " : int4s\n");
  }
}

}  // namespace
