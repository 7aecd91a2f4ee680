// The generic final link: link orders (patterns, copies of relocated inputs, emitted
// relocations), the output symbol table with its strip and discard rules, a whole link of
// two inputs into a symbol S-record file, link-once duplicates, and symbols of dropped output
// sections.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mox/link/final_link.h"
#include "mox/mox.h"
#include "tests/unit/mox/formats/formats_test_support.h"
#include "tests/unit/mox/link/link_test_support.h"

namespace {

using link_test::big32;
using link_test::bytes;

// Every callback call, as "name:details".
std::vector<std::string> calls;
// What the recording callbacks return: true lets the link go on after a problem, false makes it
// fail. It is shared by all tests in this file, as calls is, so GenericLink::SetUp resets both.
bool callback_answer = true;

// Callbacks that only return true are here because the table below has a slot for each; no test
// looks at whether they ran.
bool on_archive_element(mox_link_info*, mox_descriptor*, const char*) { return true; }
bool on_multiple_definition(mox_link_info*, const char* name, mox_descriptor*, mox_section*,
                            mox_vma, mox_descriptor*, mox_section*, mox_vma) {
  calls.push_back(std::string("multidef:") + name);
  return callback_answer;
}
bool on_multiple_common(mox_link_info*, const char*, mox_descriptor*, mox_link_hash_type,
                        mox_size, mox_descriptor*, mox_link_hash_type, mox_size) {
  return true;
}
bool on_add_to_set(mox_link_info*, mox_link_hash_entry*, mox_reloc_code, mox_descriptor*,
                   mox_section*, mox_vma) {
  return true;
}
bool on_constructor(mox_link_info*, bool, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return true;
}
bool on_warning(mox_link_info*, const char*, const char*, mox_descriptor*, mox_section*,
                mox_vma) {
  return true;
}
// Records the name and hands back callback_answer, which lets one test run the same undefined
// reference both as a tolerated problem and as a fatal one.
bool on_undefined(mox_link_info*, const char* name, mox_descriptor*, mox_section*, mox_vma,
                  bool) {
  calls.push_back(std::string("undefined:") + name);
  return callback_answer;
}
// Puts symbol name, relocation name and addend in one string, so that a test can compare the whole
// report at once.
bool on_overflow(mox_link_info*, mox_link_hash_entry*, const char* name, const char* howto,
                 mox_vma addend, mox_descriptor*, mox_section*, mox_vma) {
  calls.push_back(std::string("overflow:") + name + ":" + howto + ":" + std::to_string(addend));
  return callback_answer;
}
bool on_dangerous(mox_link_info*, const char* message, mox_descriptor*, mox_section*, mox_vma) {
  calls.push_back(std::string("dangerous:") + message);
  return callback_answer;
}
bool on_unattached(mox_link_info*, const char* name, mox_descriptor*, mox_section*, mox_vma) {
  calls.push_back(std::string("unattached:") + name);
  return callback_answer;
}
bool on_notice(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return true;
}
void on_message(const char*, ...) {}

// The initialisers are positional, so their order must follow the members of mox_link_callbacks.
// Several callbacks have similar signatures, and two of the same type could be swapped without a
// compile error.
constexpr mox_link_callbacks callbacks = {
    on_archive_element, on_multiple_definition, on_multiple_common, on_add_to_set,
    on_constructor,     on_warning,             on_undefined,       on_overflow,
    on_dangerous,       on_unattached,          on_notice,          on_message,
};

// Makes an output section with its final address and size already set, since these tests do no
// layout of their own. Relocated values and written symbol values are worked out from this
// address. The default flags give a loaded section with contents.
mox_section* output_section(mox_descriptor* out, const char* name, mox_vma address,
                            mox_size size, mox_flags flags = SEC_ALLOC | SEC_LOAD |
                                                             SEC_CONTENTS) {
  mox_section* s = mox_make_section_with_flags(out, name, flags);
  s->vma = address;
  s->lma = address;
  s->size = size;
  return s;
}

// Places an input section at `offset` of an output section through an indirect order.
void place(mox_descriptor* out, mox_section* o, mox_section* input, mox_vma offset) {
  // The order alone is not enough: symbol and relocation values are found through the input
  // section's own output_section and output_offset. With b.o's .data at 0 of a section at 0x2000,
  // counter (value 4) comes to 0x2004. A failed ASSERT below returns from this helper only, not
  // from the test.
  input->output_section = o;
  input->output_offset = offset;
  mox_link_order* order = mox_append_link_order(out, o);
  ASSERT_NE(order, nullptr);
  order->type = MOX_LINK_ORDER_INDIRECT;
  order->offset = offset;
  order->size = input->size;
  order->u.indirect.section = input;
}

// Adds a fill order. order->size is the length of the range to fill, u.data.size the length of the
// pattern, and the two may differ either way. The pattern is copied into memory that belongs to
// the output descriptor, so nobody frees it; the extra byte keeps the request above zero for an
// empty pattern.
mox_link_order* data_order(mox_descriptor* out, mox_section* o, mox_vma offset, mox_size size,
                           const std::string& pattern) {
  mox_link_order* order = mox_append_link_order(out, o);
  order->type = MOX_LINK_ORDER_DATA;
  order->offset = offset;
  order->size = size;
  order->u.data.size = static_cast<uint32_t>(pattern.size());
  order->u.data.contents = static_cast<uint8_t*>(mox_alloc(out, pattern.size() + 1));
  memcpy(order->u.data.contents, pattern.data(), pattern.size());
  return order;
}

// Adds an order that makes a new relocation. It keeps the caller's pointer without copying, so the
// reloc must live until the link has run; the tests hold it in a local variable for that.
mox_link_order* reloc_order(mox_descriptor* out, mox_section* o, mox_link_order_type type,
                            mox_vma offset, mox_link_order_reloc* reloc) {
  mox_link_order* order = mox_append_link_order(out, o);
  order->type = type;
  order->offset = offset;
  order->u.reloc.p = reloc;
  return order;
}

std::vector<std::string> output_symbol_names(mox_descriptor* out) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < out->symbol_count; i++) names.push_back(out->output_symbols[i]->name);
  return names;
}

// The order the link table's traversal visits two names.
bool first_in_table(mox_link_hash_table* table, const char* a, const char* b) {
  // Names in the same bucket give false, so b counts as first. That fits a chain with its newest
  // entry in front when b was added after a, as counter is after main. The bucket count is read at
  // the time of the call, so call this once all symbols are in.
  return mox_hash_string(a, nullptr) % table->table.bucket_count <
         mox_hash_string(b, nullptr) % table->table.bucket_count;
}

// Runs single data orders, without a whole link: a zeroed mox_link_info is enough, because a fill
// needs neither symbols nor callbacks.
TEST(LinkOrder, DataPatternsFillTheirRange) {
  struct row {
    std::string pattern;
    mox_size size;
    std::string written;
  };
  const row rows[] = {
      {bytes({0xab, 0xcd}), 5, bytes({0xab, 0xcd, 0xab, 0xcd, 0xab})},
      {bytes({0xab, 0xcd, 0xef}), 3, bytes({0xab, 0xcd, 0xef})},  // as long as the range
      {bytes({0x5a}), 4, bytes({0x5a, 0x5a, 0x5a, 0x5a})},
      {bytes({1, 2, 3, 4, 5, 6}), 4, bytes({1, 2, 3, 4})},  // longer: its first bytes
      {"", 3, bytes({0, 0, 0})},                            // nothing to repeat: zeros
      {bytes({9}), 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.size);
    mox_descriptor* out = link_test::memory_output(&binary_vec, "out.bin");
    mox_section* o = output_section(out, ".data", 0x100, 8);
    mox_link_order* order = data_order(out, o, 2, r.size, r.pattern);
    mox_link_info info{};
    ASSERT_TRUE(_mox_default_link_order(out, &info, o, order));
    // The order starts at offset 2, so the output begins with two zero bytes before the pattern. A
    // range of size 0 writes nothing, and then even that gap is missing.
    std::string expected = r.size == 0 ? "" : std::string(2, '\0') + r.written;
    EXPECT_EQ(link_test::memory_bytes(out), expected);
    mox_close_without_writing(out);
  }
}

// A new order has the type UNDEFINED until its maker sets one, and goes to the tail that
// last_link_order points to. Of the five types used, one section and two symbol relocation orders
// count as relocations, which gives 3; the indirect and data orders do not.
TEST(LinkOrder, AppendedInOrderAndRelocationOrdersCounted) {
  mox_descriptor* out = link_test::memory_output(&binary_vec, "out.bin");
  mox_section* o = output_section(out, ".text", 0, 16);
  const mox_link_order_type types[] = {MOX_LINK_ORDER_INDIRECT, MOX_LINK_ORDER_SECTION_RELOC,
                                       MOX_LINK_ORDER_DATA, MOX_LINK_ORDER_SYMBOL_RELOC,
                                       MOX_LINK_ORDER_SYMBOL_RELOC};
  for (mox_link_order_type t : types) {
    mox_link_order* order = mox_append_link_order(out, o);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->type, MOX_LINK_ORDER_UNDEFINED);
    EXPECT_EQ(order->next, nullptr);
    EXPECT_EQ(o->last_link_order, order);
    order->type = t;
  }
  std::vector<mox_link_order_type> seen;
  for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) seen.push_back(p->type);
  EXPECT_EQ(seen, std::vector<mox_link_order_type>(std::begin(types), std::end(types)));
  EXPECT_EQ(_mox_reloc_link_order_count(o->first_link_order), 3u);
  EXPECT_EQ(_mox_reloc_link_order_count(nullptr), 0u);
  mox_close_without_writing(out);
}

TEST(OutputSymbols, ArrayGrowsByDoublingFrom124) {
  mox_descriptor* out = link_test::memory_output(&binary_vec, "out.bin");
  mox_symbol dummy{};
  // The capacity is held by the caller, not by the descriptor, and has to start at 0 for an output
  // without symbols. The same variable must go to each call for that output.
  size_t room = 0;
  ASSERT_TRUE(_mox_generic_link_add_output_symbol(out, &room, &dummy));
  EXPECT_EQ(room, 124u);
  // Adds 123 more to the first, so the array is exactly full at 124 and the next symbol has to
  // double it to 248.
  for (int i = 1; i < 124; i++) ASSERT_TRUE(_mox_generic_link_add_output_symbol(out, &room, &dummy));
  EXPECT_EQ(room, 124u);
  // The array moves when it grows, so a pointer into it must not be kept across an add. The
  // symbols stay where they are: the array holds pointers to them.
  mox_symbol** before = out->output_symbols;
  ASSERT_TRUE(_mox_generic_link_add_output_symbol(out, &room, &dummy));
  EXPECT_EQ(room, 248u);
  EXPECT_EQ(out->symbol_count, 125u);
  EXPECT_NE(out->output_symbols, before);
  for (uint32_t i = 0; i < out->symbol_count; i++) ASSERT_EQ(out->output_symbols[i], &dummy);
  mox_close_without_writing(out);
}

// Two inputs linked by the generic final link: a.o calls into b.o's data through a 32-bit
// absolute relocation, b.o defines it; locals and globals go to the output's symbol table.
class GenericLink : public ::testing::Test {
 protected:
  // Builds both inputs and the link settings, but no output and no link table, as each test makes
  // its own output. The order of the symbol calls matters: the relocation names its symbol by
  // index, and counter has to stay number 1 of a.o, after main.
  void SetUp() override {
    calls.clear();
    callback_answer = true;
    a = link_test::input("a.o");
    b = link_test::input("b.o");
    a_text = link_test::section(a, ".text", bytes({0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}));
    b_data = link_test::section(b, ".data", big32(5) + big32(6));
    link_test::symbol(a, "main", 0, SYM_GLOBAL | SYM_FUNCTION, a_text);
    link_test::symbol(a, "counter", 0, 0, mox_undefined_section());
    link_test::symbol(a, "helper", 4, SYM_LOCAL, a_text);
    link_test::symbol(a, ".Lpool", 4, SYM_LOCAL, a_text);
    link_test::symbol(b, "counter", 4, SYM_GLOBAL | SYM_OBJECT, b_data);
    link_test::symbol(b, "bvar", 0, SYM_LOCAL, b_data);
    // a.o's word 0 holds the address of `counter` (symbol 1 of a.o).
    link_test::plans()[a].relocs[a_text] = {{0, 1, 0, MOX_RELOC_32}};
    // The link finds its inputs by following this chain from info.input_descriptors, so a.o's
    // symbols are written before b.o's.
    a->next_link_input = b;
    info.input_descriptors = a;
    info.callbacks = &callbacks;
    info.discard = MOX_DISCARD_COMPILER_LABELS;
  }
  // The table is null when a test stops before add_inputs. It is released through its creator, not
  // through info.output, because the tests close the output before this runs. The inputs are
  // closed after it, since its entries refer to their sections.
  void TearDown() override {
    if (table != nullptr) table->creator->free_link_table(table);
    mox_close_without_writing(a);
    mox_close_without_writing(b);
  }
  // Makes the link table with the output's target and enters the symbols of both inputs. info.hash
  // and info.output must be set before the symbols are added. a.o comes first, so counter is
  // entered as undefined and then becomes defined when b.o is read. Each call makes a new table
  // and TearDown releases just one, so call it once per test.
  void add_inputs(mox_descriptor* out) {
    table = out->target->new_link_table(*out);
    ASSERT_NE(table, nullptr);
    info.hash = table;
    info.output = out;
    ASSERT_TRUE(_mox_generic_link_add_symbols(*a, &info));
    ASSERT_TRUE(_mox_generic_link_add_symbols(*b, &info));
  }

  mox_descriptor* a = nullptr;
  mox_descriptor* b = nullptr;
  mox_section* a_text = nullptr;
  mox_section* b_data = nullptr;
  mox_link_hash_table* table = nullptr;
  mox_link_info info{};
};

TEST_F(GenericLink, WritesSymbolSRecords) {
  formats_test::in_scratch_directory scratch;
  mox_descriptor* out = mox_open_for_writing("out.srec", "symbolsrec");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(mox_init_format(out, MOX_FORMAT_OBJECT));
  // 12 bytes hold a.o's 8 bytes of .text, then 4 bytes filled by the two-byte pattern written
  // twice.
  mox_section* text = output_section(out, ".text", 0x1000, 12);
  mox_section* data = output_section(out, ".data", 0x2000, 8);
  place(out, text, a_text, 0);
  data_order(out, text, 8, 4, bytes({0xab, 0xcd}));
  place(out, data, b_data, 0);
  add_inputs(out);

  ASSERT_TRUE(out->target->write_linked_output(*out, &info));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(a_text->link_order_input);
  EXPECT_TRUE(b_data->link_order_input);
  // Locals first, input by input (the local label goes with this discard setting); then the
  // globals in the link table's order, as new symbols of the output; then a null entry.
  std::vector<std::string> globals = {"main", "counter"};
  // The order of the globals follows the hash table, not the order of definition, so the expected
  // list is arranged by asking the table. The expected symbol lines below are built from the same
  // list.
  if (!first_in_table(table, "main", "counter")) std::swap(globals[0], globals[1]);
  std::vector<std::string> expected = {"helper", "bvar", globals[0], globals[1]};
  EXPECT_EQ(output_symbol_names(out), expected);
  EXPECT_EQ(out->output_symbols[out->symbol_count], nullptr);
  for (uint32_t i = 2; i < 4; i++) {
    EXPECT_EQ(out->output_symbols[i]->owner, out);
    EXPECT_EQ(out->output_symbols[i]->flags, SYM_GLOBAL);
  }
  // The file must be closed before it is read back, so that all of its records are on disk.
  ASSERT_TRUE(mox_close(out));

  std::string file = formats_test::read_file("out.srec");
  // Values are final addresses: helper is 0x1000 + 4 and bvar is 0x2000 + 0. The symbol block
  // stands in front of the first S-record, so everything up to "S0" is compared.
  std::string symbol_lines = "  helper $1004\r\n  bvar $2000\r\n";
  for (const std::string& name : globals)
    symbol_lines += "  " + name + (name == "main" ? " $1000\r\n" : " $2004\r\n");
  EXPECT_EQ(file.substr(0, file.find("S0")), "$$ out.srec\r\n" + symbol_lines + "$$ \r\n");

  // The relocation put counter's address (0x2004) in a.o's first word; the pattern follows.
  mox_descriptor* back = formats_test::open_object("out.srec", "symbolsrec");
  ASSERT_NE(back, nullptr);
  std::vector<formats_test::read_section> sections = formats_test::sections_of(back);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].vma, 0x1000u);
  EXPECT_EQ(sections[0].bytes, bytes({0, 0, 0x20, 0x04, 0x11, 0x22, 0x33, 0x44, 0xab, 0xcd,
                                      0xab, 0xcd}));
  EXPECT_EQ(sections[1].vma, 0x2000u);
  EXPECT_EQ(sections[1].bytes, big32(5) + big32(6));
  mox_close(back);
}

TEST_F(GenericLink, RelocatableLinkKeepsAndEmitsRelocations) {
  mox_descriptor* out = link_test::memory_output(&link_test::vector, "out.o");
  mox_section* text = output_section(out, ".text", 0, 16);
  mox_section* data = output_section(out, ".data", 0x100, 8);
  place(out, text, a_text, 0);
  place(out, data, b_data, 0);
  // The union member has to match the order type: a section order reads .section, a symbol order
  // reads .name. The last number is the addend.
  mox_link_order_reloc to_data{MOX_RELOC_32, {.section = data}, 8};
  mox_link_order_reloc to_counter{MOX_RELOC_16, {.name = "counter"}, 0x1234};
  reloc_order(out, text, MOX_LINK_ORDER_SECTION_RELOC, 8, &to_data);
  reloc_order(out, text, MOX_LINK_ORDER_SYMBOL_RELOC, 12, &to_counter);
  // The input section's count must agree with its one planned relocation. Together with the two
  // relocation orders it makes the 3 that the output section ends up with.
  a_text->reloc_count = 1;
  add_inputs(out);
  info.relocatable = true;

  ASSERT_TRUE(_mox_generic_final_link(*out, &info));
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(text->reloc_count, 3u);
  EXPECT_TRUE(text->flags & SEC_RELOC);
  EXPECT_EQ(data->reloc_count, 0u);
  EXPECT_FALSE(data->flags & SEC_RELOC);

  // In link-order order: the copied input's relocation, then the section and symbol ones.
  mox_reloc* copied = text->output_relocs[0];
  EXPECT_EQ(copied->address, 0u);
  EXPECT_EQ(copied->addend, 4u);  // counter's value in b.o's .data, the section left out
  mox_reloc* section_reloc = text->output_relocs[1];
  EXPECT_EQ(section_reloc->address, 8u);
  // The section relocation keeps its addend of 8 in the record, while the 16-bit symbol relocation
  // below has its 0x1234 stored at offset 12 of the contents and a record addend of 0. Adding the
  // two in both places would count the addend twice.
  EXPECT_EQ(section_reloc->addend, 8u);
  EXPECT_EQ(section_reloc->howto, &link_test::abs32_howto);
  EXPECT_EQ(section_reloc->symbol_ref, data->symbol_ref);
  mox_reloc* symbol_reloc = text->output_relocs[2];
  EXPECT_EQ(symbol_reloc->address, 12u);
  EXPECT_EQ(symbol_reloc->addend, 0u);  // it went into the contents
  // symbol_ref points to a slot that holds the symbol, so the slot must be filled before the name
  // can be read. The symbol found there is the one of the output table, with its section still
  // given as the input section b_data.
  ASSERT_NE(*symbol_reloc->symbol_ref, nullptr);
  EXPECT_STREQ((*symbol_reloc->symbol_ref)->name, "counter");
  EXPECT_EQ((*symbol_reloc->symbol_ref)->section, b_data);

  // A relocatable copy leaves the fields that keep their relocation alone.
  std::string written = link_test::memory_bytes(out);
  // Offset 12 plus the two bytes of the 16-bit field; a shorter output would make the substr below
  // throw or compare too little.
  ASSERT_GE(written.size(), 14u);
  EXPECT_EQ(written.substr(0, 8), bytes({0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(written.substr(12, 2), bytes({0x12, 0x34}));
  mox_close_without_writing(out);
}

// A symbol relocation order can refer only to a name that was written to the output. The callback
// answers true here, yet the link still fails with BAD_VALUE: without a symbol there is nothing
// for the relocation to point to.
TEST_F(GenericLink, SymbolRelocationNeedsAWrittenSymbol) {
  mox_descriptor* out = link_test::memory_output(&link_test::vector, "out.o");
  mox_section* text = output_section(out, ".text", 0, 16);
  place(out, text, a_text, 0);
  mox_link_order_reloc to_nothing{MOX_RELOC_32, {.name = "nosuch"}, 0};
  reloc_order(out, text, MOX_LINK_ORDER_SYMBOL_RELOC, 8, &to_nothing);
  a_text->reloc_count = 1;
  add_inputs(out);
  info.relocatable = true;
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(_mox_generic_final_link(*out, &info));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
  EXPECT_EQ(calls, std::vector<std::string>{"unattached:nosuch"});
  mox_close_without_writing(out);
}

// b.o's first symbol is counter. It is erased before add_inputs, so the reference from a.o stays
// undefined. The same inputs are then linked twice, first with a callback that accepts the problem
// and then with one that refuses it.
TEST_F(GenericLink, RelocationProblemsGoToTheCallbacks) {
  // An undefined reference: reported, and the link goes on when the callback says so.
  link_test::plans()[b].symbols.erase(link_test::plans()[b].symbols.begin());  // no counter
  mox_descriptor* out = link_test::memory_output(&binary_vec, "out.bin");
  mox_section* text = output_section(out, ".text", 0x1000, 8);
  mox_section* data = output_section(out, ".data", 0x2000, 8);
  place(out, text, a_text, 0);
  place(out, data, b_data, 0);
  add_inputs(out);
  ASSERT_TRUE(_mox_generic_final_link(*out, &info));
  EXPECT_EQ(calls, std::vector<std::string>{"undefined:counter"});
  // The undefined name is written as such among the globals.
  std::vector<std::string> names = output_symbol_names(out);
  EXPECT_NE(std::find(names.begin(), names.end(), "counter"), names.end());
  mox_close_without_writing(out);

  calls.clear();
  callback_answer = false;
  // This still points into the output that was just closed. b.o's data has no place in the second
  // output, so the pointer is cleared; a_text gets its new section from place().
  b_data->output_section = nullptr;
  out = link_test::memory_output(&binary_vec, "out.bin");
  // The link table from the first run is used again, so only the output in info has to be
  // replaced.
  info.output = out;
  text = output_section(out, ".text", 0x1000, 8);
  place(out, text, a_text, 0);
  EXPECT_FALSE(_mox_generic_final_link(*out, &info));
  EXPECT_EQ(calls, std::vector<std::string>{"undefined:counter"});
  mox_close_without_writing(out);
}

TEST_F(GenericLink, RelocatableCopyNeedsRoomForRelocations) {
  formats_test::message_capture seen;
  mox_descriptor* out = link_test::memory_output(&binary_vec, "out.bin");
  mox_section* text = output_section(out, ".text", 0, 8);
  place(out, text, a_text, 0);
  add_inputs(out);
  info.relocatable = true;
  a_text->reloc_count = 1;
  mox_set_error(MOX_ERROR_NONE);
  // Calls the copy step directly, so no final link has first given the output section an array for
  // its relocations. The input has one to keep, and the step has to refuse with an error and a
  // message that names both formats.
  EXPECT_FALSE(_mox_copy_input_section_link_order(out, &info, text, text->first_link_order,
                                                  false));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
  EXPECT_EQ(formats_test::message_capture::messages(),
            std::vector<std::string>{
                "Attempt to do relocatable link with stand-in input and binary output"});
  mox_close_without_writing(out);
}

// Which symbols of one input each strip and discard setting writes.
TEST(OutputSymbols, StripAndDiscardDecide) {
  mox_descriptor* in = link_test::input("in.o");
  mox_section* text = link_test::section(in, ".text", std::string(8, '\0'));
  // The length is given because the string holds its own terminating zero, which a plain literal
  // would lose.
  mox_section* str = link_test::section(in, ".rodata.str", std::string("a\0", 2),
                                        SEC_ALLOC | SEC_CONTENTS | SEC_MERGE | SEC_STRINGS);
  link_test::symbol(in, "plain", 0, SYM_LOCAL, text);
  link_test::symbol(in, ".Llabel", 0, SYM_LOCAL, text);
  link_test::symbol(in, "in_merge", 0, SYM_LOCAL, str);
  link_test::symbol(in, ".Lin_merge", 0, SYM_LOCAL, str);
  link_test::symbol(in, "debug", 0, SYM_DEBUGGING, text);
  // Tells apart two kinds of global: this one is written with its input's symbols because of
  // SYM_KEEP_IN_PLACE, while "global" below is in no expected list, as ordinary globals are left
  // for the later pass over the link table.
  link_test::symbol(in, "kept_global", 0, SYM_GLOBAL | SYM_KEEP_IN_PLACE, text);
  link_test::symbol(in, "global", 0, SYM_GLOBAL, text);
  link_test::symbol(in, "ctor", 0, SYM_CONSTRUCTOR, text);
  link_test::symbol(in, "warned", 0, SYM_LOCAL | SYM_WARNING, text);

  struct row {
    mox_strip_kind strip;
    mox_discard_kind discard;
    bool relocatable;
    std::vector<std::string> written;
  };
  const std::vector<std::string> all_locals = {"plain",   ".Llabel",     "in_merge",
                                               ".Lin_merge", "debug", "kept_global", "ctor"};
  // Each row lists the names in input order. Dropping compiler labels removes the .L names,
  // dropping all removes the plain locals too, yet debugging, kept-in-place and constructor
  // symbols stay. Stripping for the debugger removes just "debug". "warned" is in no row: the
  // warning flag keeps it out under each setting, though it is local.
  const row rows[] = {
      {MOX_STRIP_NONE, MOX_DISCARD_NONE, false, all_locals},
      {MOX_STRIP_NONE, MOX_DISCARD_COMPILER_LABELS, false,
       {"plain", "in_merge", "debug", "kept_global", "ctor"}},
      {MOX_STRIP_NONE, MOX_DISCARD_ALL, false, {"debug", "kept_global", "ctor"}},
      // Locals of mergeable sections lose their labels in a final link only.
      {MOX_STRIP_NONE, MOX_DISCARD_SEC_MERGE, false,
       {"plain", ".Llabel", "in_merge", "debug", "kept_global", "ctor"}},
      {MOX_STRIP_NONE, MOX_DISCARD_SEC_MERGE, true, all_locals},
      {MOX_STRIP_DEBUGGER, MOX_DISCARD_NONE, false,
       {"plain", ".Llabel", "in_merge", ".Lin_merge", "kept_global", "ctor"}},
      {MOX_STRIP_SOME, MOX_DISCARD_NONE, false, {"plain", "kept_global"}},
      {MOX_STRIP_ALL, MOX_DISCARD_NONE, false, {}},
  };
  // The names that MOX_STRIP_SOME may keep. The table is given to all rows but matters for that
  // one alone: "plain" and "kept_global" are written, the others are not. The keys are literals,
  // so the table need not copy them.
  mox_hash_table keep;
  ASSERT_TRUE(mox_hash_table_init(&keep, mox_hash_new_entry, sizeof(mox_hash_entry)));
  mox_hash_lookup(&keep, "plain", true, false);
  mox_hash_lookup(&keep, "kept_global", true, false);
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.strip << "/" << r.discard << "/" << r.relocatable);
    mox_descriptor* out = link_test::memory_output(&binary_vec, "out.bin");
    // A new output and table for each row, so that symbols written under one setting cannot show
    // up in the next; room starts at 0 again for the same reason.
    mox_link_hash_table* table = _mox_generic_link_hash_table_create(*out);
    mox_link_info info{};
    info.hash = table;
    info.output = out;
    info.callbacks = &callbacks;
    info.strip = r.strip;
    info.discard = r.discard;
    info.relocatable = r.relocatable;
    info.keep_hash = &keep;
    size_t room = 0;
    ASSERT_TRUE(_mox_generic_link_output_symbols(out, in, &info, &room));
    EXPECT_EQ(output_symbol_names(out), r.written);
    _mox_generic_link_hash_table_free(table);
    mox_close_without_writing(out);
  }
  mox_hash_table_free(&keep);

  // A symbol that is neither local, global, weak, debugging nor a constructor cannot be
  // placed: the link fails instead of guessing.
  mox_descriptor* odd = link_test::input("odd.o");
  mox_section* odd_text = link_test::section(odd, ".text", std::string(4, '\0'));
  link_test::symbol(odd, "unbound", 0, SYM_FUNCTION, odd_text);
  mox_descriptor* out = link_test::memory_output(&binary_vec, "out.bin");
  mox_link_hash_table* table = _mox_generic_link_hash_table_create(*out);
  mox_link_info info{};
  info.hash = table;
  info.output = out;
  info.discard = MOX_DISCARD_NONE;
  size_t room = 0;
  mox_set_error(MOX_ERROR_NONE);
  // SYM_FUNCTION says what the symbol is but not how it is bound, so no rule applies to it. The
  // discard setting keeps everything, which rules out a plain skip as the reason for the result.
  EXPECT_FALSE(_mox_generic_link_output_symbols(out, odd, &info, &room));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_BAD_VALUE);
  _mox_generic_link_hash_table_free(table);
  mox_close_without_writing(out);
  mox_close_without_writing(odd);
  mox_close_without_writing(in);
}

// Checks how a symbol takes its section, value and flags from its link table entry. In each row
// start_section is what the symbol has before the call, and the last three fields are what it must
// have afterwards.
TEST(OutputSymbols, SetFromLinkEntry) {
  mox_descriptor* in = link_test::input("in.o");
  mox_section* text = link_test::section(in, ".text", std::string(8, '\0'));
  mox_link_hash_table* table = _mox_generic_link_hash_table_create(*in);
  mox_link_common_record common{3, nullptr};
  struct row {
    const char* name;
    mox_link_hash_type type;
    mox_section* start_section;
    mox_section* section;
    mox_vma value;
    mox_flags flags;
  };
  // A common symbol has its size, 24, as its value and moves from the undefined to the common
  // section. The weak types add SYM_WEAK, and a new entry becomes an absolute constructor symbol
  // with value 0. An indirect entry leaves the symbol as it was.
  const row rows[] = {
      {"new", MOX_LINK_HASH_NEW, nullptr, mox_absolute_section(), 0, SYM_CONSTRUCTOR},
      {"undef", MOX_LINK_HASH_UNDEFINED, text, mox_undefined_section(), 0, 0},
      {"weakundef", MOX_LINK_HASH_UNDEFINED_WEAK, text, mox_undefined_section(), 0, SYM_WEAK},
      {"def", MOX_LINK_HASH_DEFINED, nullptr, text, 0x44, 0},
      {"weakdef", MOX_LINK_HASH_DEFINED_WEAK, nullptr, text, 0x44, SYM_WEAK},
      {"common", MOX_LINK_HASH_COMMON, mox_undefined_section(), mox_common_section(), 24, 0},
      {"indirect", MOX_LINK_HASH_INDIRECT, text, text, 7, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    mox_link_hash_entry* h = mox_link_hash_lookup(table, r.name, true, true, false);
    h->type = r.type;
    // u is a union, so just the member that belongs to the type may be filled in.
    if (r.type == MOX_LINK_HASH_DEFINED || r.type == MOX_LINK_HASH_DEFINED_WEAK) {
      h->u.defined.section = text;
      h->u.defined.value = 0x44;
    } else if (r.type == MOX_LINK_HASH_COMMON) {
      h->u.common.record = &common;
      h->u.common.size = 24;
    }
    // The starting value 7 is none of the values the other types set (0, 0x44 and 24), so a 7
    // afterwards proves that the symbol was left alone.
    mox_symbol sym{in, r.name, 7, 0, r.start_section, {nullptr}};
    set_symbol_from_hash(&sym, h);
    EXPECT_EQ(sym.section, r.section);
    EXPECT_EQ(sym.value, r.value);
    EXPECT_EQ(sym.flags, r.flags);
  }
  _mox_generic_link_hash_table_free(table);
  mox_close_without_writing(in);
}

// Each row runs two link-once sections of one name through the duplicate check. The first has 8
// bytes, so a second_size of 12 is a mismatch. Without a warning kind even that is silent;
// WARN_DUPLICATE reports equal sizes too, and WARN_SIZE speaks up for different ones only.
TEST(AlreadyLinked, LaterLinkOnceSectionsAreDropped) {
  formats_test::message_capture seen;
  struct row {
    mox_flags kind;
    mox_size second_size;
    const char* message;  // null: silent
  };
  const row rows[] = {
      {0, 8, nullptr},
      {0, 12, nullptr},
      {SEC_ONCE_WARN_DUPLICATE, 8, "b.o: warning: ignoring duplicate section `.once'\n"},
      {SEC_ONCE_WARN_SIZE, 8, nullptr},
      {SEC_ONCE_WARN_SIZE, 12, "b.o: warning: duplicate section `.once' has different size\n"},
      {SEC_ONCE_KIND_MASK, 12, "b.o: warning: duplicate section `.once' has different size\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.kind << " " << r.second_size);
    // The captured messages are shared by all rows, so those of the row before must go first.
    formats_test::message_capture::messages().clear();
    ASSERT_TRUE(mox_already_linked_table_init());
    mox_descriptor* a = link_test::input("a.o");
    mox_descriptor* b = link_test::input("b.o");
    mox_section* first = link_test::section(a, ".once", std::string(8, '\0'),
                                            SEC_CONTENTS | SEC_LINK_ONCE | r.kind);
    mox_section* second = link_test::section(b, ".once", std::string(r.second_size, '\0'),
                                             SEC_CONTENTS | SEC_LINK_ONCE | r.kind);
    mox_section* plain = link_test::section(b, ".plain", std::string(4, '\0'));
    // The order of these calls decides which copy stays: the first one seen is kept and later ones
    // are dropped. The plain section is not link-once and passes through untouched.
    _mox_generic_section_already_linked(*a, *first);
    _mox_generic_section_already_linked(*b, *second);
    _mox_generic_section_already_linked(*b, *plain);
    EXPECT_EQ(first->output_section, nullptr);
    EXPECT_EQ(first->kept_section, nullptr);
    // A dropped section is marked by having the absolute section as its output, and kept_section
    // leads to the copy that replaces it. Both stay null on the section that is kept.
    EXPECT_TRUE(mox_is_absolute_section(second->output_section));
    EXPECT_EQ(second->kept_section, first);
    EXPECT_EQ(plain->output_section, nullptr);
    std::vector<std::string> expected;
    if (r.message != nullptr) expected.push_back(r.message);
    EXPECT_EQ(formats_test::message_capture::messages(), expected);
    mox_already_linked_entry* entry = mox_already_linked_table_lookup(".once");
    ASSERT_NE(entry->first, nullptr);
    // Only the kept section is in the list; the dropped one was not added.
    EXPECT_EQ(entry->first->section, first);
    EXPECT_EQ(entry->first->next, nullptr);
    // The table is shared by the whole process and its lists point to sections of a and b, so it
    // is emptied before they are closed and before the next row sets it up again.
    mox_already_linked_table_free();
    mox_close_without_writing(a);
    mox_close_without_writing(b);
  }
}

TEST(AlreadyLinked, GroupSectionsAreNoDuplicatesAndListsAreNewestFirst) {
  mox_descriptor* a = link_test::input("a.o");
  mox_section* group = link_test::section(a, ".once", "", SEC_LINK_ONCE | SEC_GROUP);
  mox_section* lone = link_test::section(a, ".once", "x", SEC_CONTENTS | SEC_LINK_ONCE);
  mox_section* again = link_test::section(a, ".once", "x", SEC_CONTENTS | SEC_LINK_ONCE);
  mox_already_linked_entry* entry = mox_already_linked_table_lookup(".once");
  ASSERT_NE(entry, nullptr);
  // Puts the group section in the list by hand, so the check for lone finds an entry of the same
  // name that is not a true duplicate.
  ASSERT_TRUE(mox_already_linked_table_insert(entry, group));
  _mox_generic_section_already_linked(*a, *lone);
  EXPECT_EQ(lone->kept_section, nullptr);
  _mox_generic_section_already_linked(*a, *again);
  // The search passes over the group section and finds lone, so the match depends on the kind of
  // section and not just on the name.
  EXPECT_EQ(again->kept_section, lone);
  ASSERT_NE(entry->first, nullptr);
  // New sections go to the front, so lone stands before group; again was dropped and is not
  // listed.
  EXPECT_EQ(entry->first->section, lone);
  EXPECT_EQ(entry->first->next->section, group);

  // The walk calls back once per name, not once per section: two sections are listed under
  // ".once", but there is one entry.
  int visited = 0;
  mox_already_linked_table_traverse(
      [](mox_already_linked_entry* e, void* data) {
        EXPECT_STREQ(e->root.key, ".once");
        ++*static_cast<int*>(data);
        return true;
      },
      &visited);
  EXPECT_EQ(visited, 1);
  mox_already_linked_table_free();
  mox_close_without_writing(a);
}

// Follows symbols of an output section that is first excluded, then also taken off the section
// list. Only then do its link table symbols become absolute and its local symbols get left out.
TEST(DroppedSections, SymbolsBecomeAbsoluteAndAreNotWritten) {
  mox_descriptor* out = link_test::memory_output(&binary_vec, "out.bin");
  mox_section* first = output_section(out, ".first", 0x1000, 16);
  mox_section* dropped = output_section(out, ".dropped", 0x3000, 16);
  mox_section* last = output_section(out, ".last", 0x4000, 16);
  mox_descriptor* in = link_test::input("in.o");
  mox_section* kept_in = link_test::section(in, ".first", std::string(4, '\0'));
  mox_section* gone_in = link_test::section(in, ".dropped", std::string(4, '\0'));
  kept_in->output_section = first;
  gone_in->output_section = dropped;
  // The offset is not zero so that it has to show up in the result: section address 0x3000, offset
  // 0x10 and symbol value 4 give the 0x3014 expected below.
  gone_in->output_offset = 0x10;
  link_test::symbol(in, "kept_local", 1, SYM_LOCAL, kept_in);
  link_test::symbol(in, "gone_local", 1, SYM_LOCAL, gone_in);

  mox_link_hash_table* table = _mox_generic_link_hash_table_create(*out);
  mox_link_info info{};
  info.hash = table;
  info.output = out;
  info.callbacks = &callbacks;
  info.discard = MOX_DISCARD_NONE;
  // Entered by hand with input sections, as a link would leave them: one in a section that stays
  // and one, weak, in the section that goes.
  mox_link_hash_entry* stays = mox_link_hash_lookup(table, "stays", true, true, false);
  stays->type = MOX_LINK_HASH_DEFINED;
  stays->u.defined.section = kept_in;
  stays->u.defined.value = 4;
  mox_link_hash_entry* moves = mox_link_hash_lookup(table, "moves", true, true, false);
  moves->type = MOX_LINK_HASH_DEFINED_WEAK;
  moves->u.defined.section = gone_in;
  moves->u.defined.value = 4;

  // Excluded but still listed: nothing moves yet.
  dropped->flags |= SEC_EXCLUDE;
  EXPECT_FALSE(_mox_output_section_removed(out, dropped));
  _mox_move_symbols_of_dropped_sections(out, &info);
  EXPECT_EQ(moves->u.defined.section, gone_in);

  // Unlinked from the list (the section keeps its own links).
  first->next = last;
  last->prev = first;
  EXPECT_TRUE(_mox_output_section_removed(out, dropped));
  EXPECT_FALSE(_mox_output_section_removed(out, first));
  EXPECT_FALSE(_mox_output_section_removed(out, last));
  size_t room = 0;
  ASSERT_TRUE(_mox_generic_link_output_symbols(out, in, &info, &room));
  // gone_local is left out although no discard or strip setting applies: its output section is no
  // longer in the file.
  EXPECT_EQ(output_symbol_names(out), std::vector<std::string>{"kept_local"});

  _mox_move_symbols_of_dropped_sections(out, &info);
  EXPECT_TRUE(mox_is_absolute_section(moves->u.defined.section));
  EXPECT_EQ(moves->u.defined.value, 0x3014u);
  // A symbol whose output section is still listed keeps its input section and its value relative
  // to it.
  EXPECT_EQ(stays->u.defined.section, kept_in);
  EXPECT_EQ(stays->u.defined.value, 4u);

  // The last section of the list is removed when the list ends before it.
  out->last_section = dropped;
  // With no next section to look back from, the answer comes from out->last_section: the section
  // is still listed while that names it, and removed once it names another.
  dropped->next = nullptr;
  EXPECT_FALSE(_mox_output_section_removed(out, dropped));
  out->last_section = first;
  EXPECT_TRUE(_mox_output_section_removed(out, dropped));
  // Put the list back as the descriptor made it, for its release.
  first->next = dropped;
  dropped->next = last;
  last->prev = dropped;
  out->last_section = last;

  // The table goes first, while the output that made it and the sections its entries name still
  // exist.
  _mox_generic_link_hash_table_free(table);
  mox_close_without_writing(in);
  mox_close_without_writing(out);
}

}  // namespace
