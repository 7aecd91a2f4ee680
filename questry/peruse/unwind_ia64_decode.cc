// The IA-64 unwind descriptor decoder: region headers, prologue and body records, and the
// spill records, one printed line (or more) per descriptor.
#include <cstdio>
#include <string>

#include "questry/peruse/elf_read.h"
#include "questry/peruse/unwind_tables.h"

namespace {

// Reads bytes and 64-bit LEB128 numbers; past the end everything reads as 0 and `ok` clears.
struct descriptor_reader {
  // Next unread byte; it moves only on a successful read and so never passes `end`.
  const unsigned char* p;
  const unsigned char* end;
  bool ok = true;

  unsigned byte() {
    // Once cleared, `ok` is not set again, so a caller can read all its operands first and test it
    // once before printing.
    if (p >= end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
  // Each byte gives seven bits, lowest group first, and a set top bit means another byte follows:
  // 0xe5 0x8e 0x26 yields 624485.
  uint64_t leb() {
    uint64_t value = 0;
    unsigned shift = 0;
    for (;;) {
      unsigned b = byte();
      if (!ok) return 0;
      // Shifting a 64-bit value by 64 or more is undefined, so the bits of an overlong number are
      // dropped while its bytes are still consumed.
      if (shift < 64) value |= static_cast<uint64_t>(b & 0x7f) << shift;
      shift += 7;
      if ((b & 0x80) == 0) return value;
    }
  }
};

// Lists the set bits from the lowest up, separated by commas; an empty mask gives an empty string.
// The one buffer can be reused because each name is appended before the next is written, and the
// name functions rely on its 16 bytes.
std::string joined(unsigned mask, int bits, const char* (*name)(int bit, char* buffer)) {
  std::string text;
  char buffer[16];
  for (int bit = 0; bit < bits; ++bit) {
    if (!(mask & (1u << bit))) continue;
    if (!text.empty()) text += ',';
    text += name(bit, buffer);
  }
  return text;
}

// Bit 0 is b1, so a mask of 5 prints "b1,b3".
const char* branch_name(int bit, char* buffer) {
  snprintf(buffer, 16, "b%d", bit + 1);
  return buffer;
}
// Bit 0 is r4, so the four mask bits cover r4 to r7.
const char* general_name(int bit, char* buffer) {
  snprintf(buffer, 16, "r%d", bit + 4);
  return buffer;
}
const char* floating_name(int bit, char* buffer) {
  // The mask covers two separate runs: bits 0 to 3 are f2 to f5 and bits 4 to 19 are f16 to f31.
  snprintf(buffer, 16, "f%d", bit < 4 ? bit + 2 : bit + 12);
  return buffer;
}

std::string brmask(unsigned mask) { return joined(mask, 5, branch_name); }
std::string grmask(unsigned mask) { return joined(mask, 4, general_name); }
std::string frmask(unsigned mask) { return joined(mask, 20, floating_name); }

// Bits 6 and 5 choose the register class and the low bits the number: 0x21 is f1, 0x41 is b1 and
// 0x63 is rp. The special registers use only four bits, which keeps the index inside the 16 names.
std::string abreg(unsigned reg) {
  static const char* const special[] = {
      "pr", "psp", "@priunat", "rp", "ar.bsp", "ar.bspstore", "ar.rnat", "ar.unat", "ar.fpsr",
      "ar.pfs", "ar.lc", "Unknown11", "Unknown12", "Unknown13", "Unknown14", "Unknown15"};
  char buffer[20];
  switch ((reg >> 5) & 3) {
    case 0: snprintf(buffer, sizeof buffer, "r%u", reg & 0x1f); break;
    case 1: snprintf(buffer, sizeof buffer, "f%u", reg & 0x1f); break;
    case 2: snprintf(buffer, sizeof buffer, "b%u", reg & 0x1f); break;
    default: return special[reg & 0xf];
  }
  return buffer;
}

// The class is split between x, its high bit, and the top bit of ytreg: x = 1 with ytreg = 0x06
// gives b6. When both bits are set there is no name and the result is empty.
std::string xyreg(unsigned x, unsigned ytreg) {
  char buffer[20];
  switch ((x << 1) | ((ytreg >> 7) & 1)) {
    case 0: snprintf(buffer, sizeof buffer, "r%u", ytreg & 0x1f); break;
    case 1: snprintf(buffer, sizeof buffer, "f%u", ytreg & 0x1f); break;
    case 2: snprintf(buffer, sizeof buffer, "b%u", ytreg & 0x1f); break;
    default: return "";
  }
  return buffer;
}

// Cuts a value to 32 bits and gives it the type that %lu and %lx expect; larger operands therefore
// print only their low half.
unsigned long word(uint64_t value) { return lo32(value); }

void decode_x1(descriptor_reader& in) {
  unsigned byte1 = in.byte();
  // The operands are read in separate initialisers because their order in the stream matters; as
  // arguments of one call they could be evaluated in either order.
  uint64_t t = in.leb(), off = in.leb();
  if (!in.ok) return;
  // The top bit chooses between a stack-pointer and a previous-stack-pointer offset. Offsets are
  // stored in 4-byte units: byte1 = 0x83 with off = 4 prints reg=r3 and spoff=0x10.
  if (byte1 & 0x80)
    printf("\t%s:spill_sprel(reg=%s,t=%lu,spoff=0x%lx)\n", "X1", abreg(byte1 & 0x7f).c_str(),
           word(t), word(off * 4));
  else
    printf("\t%s:spill_psprel(reg=%s,t=%lu,pspoff=0x10-0x%lx)\n", "X1",
           abreg(byte1 & 0x7f).c_str(), word(t), word(off * 4));
}

void decode_x2(descriptor_reader& in) {
  unsigned byte1 = in.byte(), ytreg = in.byte();
  uint64_t t = in.leb();
  if (!in.ok) return;
  unsigned x = (byte1 >> 7) & 1;
  // An all-zero target would name r0, so that encoding is used for a restore instead of a spill to
  // a register.
  if (x != 0 || ytreg != 0)
    printf("\t%s:spill_reg(t=%lu,reg=%s,treg=%s)\n", "X2", word(t), abreg(byte1 & 0x7f).c_str(),
           xyreg(x, ytreg).c_str());
  else
    printf("\t%s:restore(t=%lu,reg=%s)\n", "X2", word(t), abreg(byte1 & 0x7f).c_str());
}

// The predicated counterpart of decode_x1: the first byte now holds the predicate number in its
// low six bits beside the offset choice, which moves the register to a second byte.
void decode_x3(descriptor_reader& in) {
  unsigned byte1 = in.byte(), byte2 = in.byte();
  uint64_t t = in.leb(), off = in.leb();
  if (!in.ok) return;
  unsigned qp = byte1 & 0x3f;
  if (byte1 & 0x80)
    printf("\t%s:spill_sprel_p(qp=p%u,t=%lu,reg=%s,spoff=0x%lx)\n", "X3", qp, word(t),
           abreg(byte2 & 0x7f).c_str(), word(off * 4));
  else
    printf("\t%s:spill_psprel_p(qp=p%u,t=%lu,reg=%s,pspoff=0x10-0x%lx)\n", "X3", qp, word(t),
           abreg(byte2 & 0x7f).c_str(), word(off * 4));
}

void decode_x4(descriptor_reader& in) {
  unsigned byte1 = in.byte(), byte2 = in.byte(), ytreg = in.byte();
  uint64_t t = in.leb();
  if (!in.ok) return;
  unsigned qp = byte1 & 0x3f;
  // Unlike in decode_x2, the class bit comes from the second byte, next to the register, because
  // the first byte holds the predicate.
  unsigned x = (byte2 >> 7) & 1;
  if (x != 0 || ytreg != 0)
    printf("\t%s:spill_reg_p(qp=p%u,t=%lu,reg=%s,treg=%s)\n", "X4", qp, word(t),
           abreg(byte2 & 0x7f).c_str(), xyreg(x, ytreg).c_str());
  else
    printf("\t%s:restore_p(qp=p%u,t=%lu,reg=%s)\n", "X4", qp, word(t),
           abreg(byte2 & 0x7f).c_str());
}

const char* const p7_names[] = {"psp", "rp", "pfs", "pr", "lc", "unat", "fpsr"};

void decode_p7(descriptor_reader& in, unsigned first) {
  unsigned r = first & 0xf;
  uint64_t t = in.leb();
  // Only code 0 has a second operand; reading one for the other codes would swallow the start of
  // the next descriptor.
  uint64_t size = r == 0 ? in.leb() : 0;
  if (!in.ok) return;
  switch (r) {
    // The frame size is stored in 16-byte units, so 3 prints as 48, while the stack offsets below
    // use 4-byte units.
    case 0: printf("\t%s:mem_stack_f(t=%lu,size=%lu)\n", "P7", word(t), word(size * 16)); break;
    case 1: printf("\t%s:mem_stack_v(t=%lu)\n", "P7", word(t)); break;
    case 2: printf("\t%s:spill_base(pspoff=0x10-0x%lx)\n", "P7", word(t * 4)); break;
    case 3: printf("\t%s:%s_sprel(spoff=0x%lx)\n", "P7", "psp", word(t * 4)); break;
    default:
      if (r % 2 == 0)
        printf("\t%s:%s_when(t=%lu)\n", "P7", p7_names[r / 2], word(t));
      else
        printf("\t%s:%s_psprel(pspoff=0x10-0x%lx)\n", "P7", p7_names[r / 2], word(t * 4));
      break;
  }
}

void decode_p8(descriptor_reader& in) {
  unsigned r = in.byte();
  // The operand is read before the code is examined, so an unknown code consumes it as well.
  uint64_t t = in.leb();
  if (!in.ok) return;
  static const char* const sprel[] = {"rp", "pfs", "pr", "lc", "unat", "fpsr"};
  static const char* const triple[] = {"bsp", "bspstore", "rnat"};
  if (r >= 1 && r <= 6) {
    printf("\t%s:%s_sprel(spoff=0x%lx)\n", "P8", sprel[r - 1], word(t * 4));
  } else if (r >= 7 && r <= 15) {
    // Codes 7 to 15 form three registers with three forms each: 11 gives (11 - 7) / 3 = 1,
    // bspstore, and (11 - 7) % 3 = 1, the psprel form.
    const char* name = triple[(r - 7) / 3];
    switch ((r - 7) % 3) {
      case 0: printf("\t%s:%s_when(t=%lu)\n", "P8", name, word(t)); break;
      case 1: printf("\t%s:%s_psprel(pspoff=0x10-0x%lx)\n", "P8", name, word(t * 4)); break;
      default: printf("\t%s:%s_sprel(spoff=0x%lx)\n", "P8", name, word(t * 4)); break;
    }
  } else if (r == 16) {
    printf("\t%s:priunat_when_gr(t=%lu)\n", "P8", word(t));
  } else if (r == 17) {
    printf("\t%s:priunat_psprel(pspoff=0x10-0x%lx)\n", "P8", word(t * 4));
  } else if (r == 18) {
    printf("\t%s:priunat_sprel(spoff=0x%lx)\n", "P8", word(t * 4));
  } else if (r == 19) {
    printf("\t%s:priunat_when_mem(t=%lu)\n", "P8", word(t));
  } else {
    printf("Unknown code 0x%02x\n", r);
  }
}

// The mask has no length of its own: it covers one slot per unit of the length in the last region
// header, which is why that length is carried between calls.
void decode_p4(descriptor_reader& in, uint64_t region_length) {
  static const char kinds[] = {'-', 'f', 'r', 'b'};
  printf("\t%s:spill_mask(imask=[", "P4");
  unsigned byte = 0;
  for (uint64_t slot = 0; slot < region_length; ++slot) {
    if (slot % 4 == 0) {
      byte = in.byte();
      // A region length larger than the data ends here, and the bracket is still closed so the
      // output line stays complete.
      if (!in.ok) break;
    }
    // The commas group slots by three, the size of an IA-64 instruction bundle, while the bytes
    // hold four slots each.
    if (slot != 0 && slot % 3 == 0) putchar(',');
    // Two bits per slot, highest pair first: the byte 0x1b prints "-fr,b".
    putchar(kinds[(byte >> (2 * (3 - slot % 4))) & 3]);
  }
  printf("])\n");
}

void decode_prologue(descriptor_reader& in, unsigned first, uint64_t region_length) {
  // The caller passes only codes from 0x80 up, so the top three bits are 4 to 7 here.
  switch (first >> 5) {
    case 4:
      printf("\t%s:br_mem(brmask=[%s])\n", "P1", brmask(first & 0x1f).c_str());
      return;
    case 5: {
      if ((first & 0x10) == 0) {
        unsigned next = in.byte();
        if (!in.ok) return;
        // The five-bit mask spans both bytes, its lowest bit being the top bit of the second: 0xa1
        // 0xa0 gives mask 3 and prints brmask=[b1,b2],gr=r32.
        printf("\t%s:br_gr(brmask=[%s],gr=r%u)\n", "P2",
               brmask(((first & 0xf) << 1) | ((next >> 7) & 1)).c_str(), next & 0x7f);
      } else if ((first & 0x08) == 0) {
        unsigned next = in.byte();
        if (!in.ok) return;
        // The role is also split across the bytes: 0xb0 0xa4 gives role 1 and register 36, printed
        // as rp_gr(reg=r36).
        unsigned role = ((first & 7) << 1) | ((next >> 7) & 1);
        unsigned reg = next & 0x7f;
        static const char* const roles[] = {"psp", "rp", "pfs", "pr", "unat", "lc", nullptr,
                                            "rnat", "bsp", "bspstore", "fpsr"};
        // Role 6 must be caught before the table is used, since its slot is null; it names a
        // branch register instead of a general one. Role 11 lies past the table's end.
        if (role == 6)
          printf("\t%s:rp_br(reg=b%u)\n", "P3", reg);
        else if (role == 11)
          printf("\t%s:priunat_gr(reg=r%u)\n", "P3", reg);
        else if (role <= 10)
          printf("\t%s:%s_gr(reg=r%u)\n", "P3", roles[role], reg);
        else
          printf("Unknown code 0x%02x\n", first);
      } else if (first == 0xb8) {
        decode_p4(in, region_length);
      } else if (first == 0xb9) {
        unsigned b1 = in.byte(), b2 = in.byte(), b3 = in.byte();
        if (!in.ok) return;
        // The upper half of the first byte is the general mask and the remaining 20 bits are the
        // floating mask: 0x31 0x00 0x00 prints r4,r5 and f28.
        printf("\t%s:frgr_mem(grmask=[%s],frmask=[%s])\n", "P5", grmask(b1 >> 4).c_str(),
               frmask(((b1 & 0xf) << 16) | (b2 << 8) | b3).c_str());
      } else {
        printf("Unknown code 0x%02x\n", first);
      }
      return;
    }
    case 6:
      // The mask has only four bits here, so the floating form reaches f2 to f5 and no higher.
      if (first & 0x10)
        printf("\t%s:gr_mem(grmask=[%s])\n", "P6", grmask(first & 0xf).c_str());
      else
        printf("\t%s:fr_mem(frmask=[%s])\n", "P6", frmask(first & 0xf).c_str());
      return;
    default:
      if ((first & 0xf0) == 0xe0) {
        decode_p7(in, first);
      } else if (first == 0xf0) {
        decode_p8(in);
      } else if (first == 0xf1) {
        unsigned b1 = in.byte(), b2 = in.byte();
        if (!in.ok) return;
        printf("\t%s:gr_gr(grmask=[%s],r%u)\n", "P9", grmask(b1 & 0xf).c_str(), b2 & 0x7f);
      } else if (first == 0xff) {
        unsigned abi = in.byte(), context = in.byte();
        if (!in.ok) return;
        static const char* const abis[] = {"@svr4", "@hpux", "@nt"};
        char text[16];
        // ABI numbers beyond the table are printed in hexadecimal instead of being used as an
        // index.
        if (abi < 3)
          snprintf(text, sizeof text, "%s", abis[abi]);
        else
          snprintf(text, sizeof text, "0x%x", abi);
        printf("\t%s:unwabi(abi=%s,context=0x%02x)\n", "P10", text, context);
      } else if (first == 0xf9) {
        decode_x1(in);
      } else if (first == 0xfa) {
        decode_x2(in);
      } else if (first == 0xfb) {
        decode_x3(in);
      } else if (first == 0xfc) {
        decode_x4(in);
      } else {
        printf("Unknown code 0x%02x\n", first);
      }
      return;
  }
}

void decode_body(descriptor_reader& in, unsigned first) {
  switch (first >> 5) {
    case 4: case 5:
      // Bit 5 separates the two records, and the low five bits hold the label: 0x83 is
      // label_state(label=3) and 0xa3 is copy_state(label=3).
      printf(first & 0x20 ? "\t%s:copy_state(label=%lu)\n" : "\t%s:label_state(label=%lu)\n",
             "B1", static_cast<unsigned long>(first & 0x1f));
      return;
    case 6: {
      uint64_t t = in.leb();
      if (!in.ok) return;
      // The count sits in the opcode byte, which limits it to 31; the B3 form below reads it as a
      // separate number.
      printf("\t%s:epilogue(t=%lu,ecount=%lu)\n", "B2", word(t),
             static_cast<unsigned long>(first & 0x1f));
      return;
    }
    default:
      if ((first & 0xf0) == 0xe0) {
        uint64_t t = in.leb(), count = in.leb();
        if (!in.ok) return;
        printf("\t%s:epilogue(t=%lu,ecount=%lu)\n", "B3", word(t), word(count));
      } else if (first == 0xf0 || first == 0xf8) {
        uint64_t label = in.leb();
        if (!in.ok) return;
        // Same meaning as B1, but the label is a separate number and may exceed 31. Bit 3 makes
        // the choice here: 0xf0 sets a label and 0xf8 copies.
        printf(first & 0x08 ? "\t%s:copy_state(label=%lu)\n" : "\t%s:label_state(label=%lu)\n",
               "B4", word(label));
      } else if ((first & 0xf7) == 0xf1) {
        decode_x1(in);
      } else if (first == 0xfa) {
        decode_x2(in);
      } else if (first == 0xfb) {
        decode_x3(in);
      } else if (first == 0xfc) {
        decode_x4(in);
      } else {
        printf("Unknown code 0x%02x\n", first);
      }
      return;
  }
}

}  // namespace

const unsigned char* ia64_unwind_decode_one(const unsigned char* p, const unsigned char* end,
                                            int* region, uint64_t* region_length) {
  descriptor_reader in{p, end};
  unsigned first = in.byte();
  if (!in.ok) return end;
  // The top three bits separate region headers (0 to 3), which replace the carried region state,
  // from records (4 to 7), which are read according to it.
  switch (first >> 5) {
    case 0: case 1:
      *region = (first >> 5) & 1;
      *region_length = first & 0x1f;
      // The short header fits in one byte: 0x2a has bit 5 set and a low part of 10, so it prints
      // body(rlen=10).
      printf("    %s:%s(rlen=%lu)\n", "R1", *region ? "body" : "prologue", word(*region_length));
      break;
    case 2: {
      unsigned next = in.byte();
      uint64_t length = in.leb();
      // The region state is assigned only after this test, so a truncated header leaves the
      // carried values as they were.
      if (!in.ok) break;
      std::string mask;
      static const char* const names[] = {"rp", "ar.pfs", "psp"};
      // Bits 2, 1 and 0 stand for rp, ar.pfs and psp, and the second byte's top bit adds pr: 0x45
      // 0xa2 prints mask=[rp,psp,pr],grsave=r34.
      for (int bit = 2; bit >= 0; --bit)
        if (first & (1u << bit)) {
          if (!mask.empty()) mask += ',';
          mask += names[2 - bit];
        }
      if (next & 0x80) {
        if (!mask.empty()) mask += ',';
        mask += "pr";
      }
      *region = 0;
      *region_length = length;
      printf("    %s:prologue_gr(mask=[%s],grsave=r%u,rlen=%lu)\n", "R2", mask.c_str(),
             next & 0x7f, word(length));
      break;
    }
    case 3: {
      uint64_t length = in.leb();
      if (!in.ok) break;
      *region = (first & 3) == 1 ? 1 : 0;
      *region_length = length;
      printf("    %s:%s(rlen=%lu)\n", "R3", *region ? "body" : "prologue", word(length));
      break;
    }
    default:
      // The same byte means different things in the two kinds of region: 0x81 is a branch mask in
      // a prologue and a state label in a body.
      if (*region == 0)
        decode_prologue(in, first, *region_length);
      else
        decode_body(in, first);
      break;
  }
  // A descriptor cut off by the end of the data returns `end`, which stops the caller's loop.
  return in.ok ? in.p : end;
}
