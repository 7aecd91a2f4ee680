// DWARF 2 line programs: the program header, the state machine that turns opcodes into
// rows, the joining of file names with their directories, and the row table that answers the
// line of an address by bisection.
#include <algorithm>
#include <cstring>

#include "mox/dwarf/dwarf2_internal.h"
#include "mox/error.h"

namespace {

const char* keep_text(mox_dwarf2_unit& unit, std::string text) {
  unit.state->names.push_back(std::move(text));
  return unit.state->names.back().c_str();
}

// A higher row comes later: a higher address, or at the same address an ordinary row above
// an end of sequence.
bool row_below(const dwarf2_line_row& a, const dwarf2_line_row& b) {
  if (a.address != b.address) return a.address < b.address;
  return a.end_sequence && !b.end_sequence;
}

}  // namespace

const char* dwarf2_file_name(mox_dwarf2_unit& unit, uint32_t number) {
  dwarf2_line_table& table = *unit.lines;
  if (number == 0 || number > table.files.size()) {
    if (number != 0) dwarf2_error("Dwarf Error: mangled line number section (bad file number).");
    return "<unknown>";
  }
  if (table.joined.size() < table.files.size()) table.joined.resize(table.files.size(), nullptr);
  const char*& joined = table.joined[number - 1];
  if (joined != nullptr) return joined;
  const dwarf2_file_entry& entry = table.files[number - 1];
  const char* name = entry.name;
  if (name[0] == '/') return joined = name;
  const char* dir = nullptr;
  if (entry.directory == 0) {
    dir = table.comp_dir;
  } else if (entry.directory <= table.directories.size()) {
    dir = table.directories[entry.directory - 1];
  }
  if (dir == nullptr) return joined = name;
  return joined = keep_text(unit, std::string(dir) + "/" + name);
}

bool dwarf2_decode_line_program(mox_dwarf2_unit& unit) {
  mox_dwarf2_file_state& state = *unit.state;
  const dwarf2_loaded_section& section = dwarf2_load_section(state, state.line, ".debug_line");
  if (!section.present) {
    dwarf2_error("Dwarf Error: Can't find .debug_line section.");
    return false;
  }
  if (unit.line_offset >= section.size) {
    dwarf2_error("Dwarf Error: Line offset (%lu) greater than or equal to .debug_line size "
                 "(%lu).",
                 static_cast<unsigned long>(static_cast<uint32_t>(unit.line_offset)),
                 static_cast<unsigned long>(static_cast<uint32_t>(section.size)));
    return false;
  }
  unit.lines = std::make_unique<dwarf2_line_table>();
  dwarf2_line_table& table = *unit.lines;
  table.comp_dir = unit.comp_dir;

  const uint8_t* base = section.bytes.data();
  dwarf2_cursor c = dwarf2_make_cursor(unit.file, base + unit.line_offset, base + section.size);
  uint64_t length = c.u32();
  unsigned offset_size = 4;
  if (length == 0xffffffffu) {
    length = c.u64();
    offset_size = 8;
  } else if (length == 0) {
    if (unit.address_size != 8) return true;  // an empty program
    length = c.u32();
    offset_size = 8;
  } else if (unit.address_size == 8) {
    c.p -= 4;
    length = c.u64();
    offset_size = 8;
  }
  if (c.overrun) return false;
  const uint8_t* program_end = length < c.left() ? c.p + length : c.end;
  c.end = program_end;

  c.u16();  // version: any is accepted
  c.offset(offset_size);  // header length: the fields are read in order instead
  uint32_t min_inst_length = c.u8();
  c.u8();  // default_is_stmt
  int32_t line_base = c.s8();
  uint32_t line_range = c.u8();
  uint32_t opcode_base = c.u8();
  uint32_t opcode_lengths[256] = {1};
  for (uint32_t i = 1; i < opcode_base; i++) opcode_lengths[i] = c.u8();
  if (c.overrun) return false;
  if (line_range == 0) {
    // Special opcodes divide by it: such a program cannot be decoded.
    dwarf2_error("Dwarf Error: mangled line number section.");
    return false;
  }
  for (;;) {
    const char* dir = c.string();
    if (dir == nullptr || *dir == '\0') break;
    table.directories.push_back(dir);
  }
  for (;;) {
    const char* name = c.string();
    if (name == nullptr || *name == '\0') break;
    dwarf2_file_entry entry{name, 0, 0, 0};
    entry.directory = c.uleb();
    entry.time = c.uleb();
    entry.size = c.uleb();
    table.files.push_back(entry);
  }
  if (c.overrun) return false;

  std::vector<dwarf2_line_row>& rows = table.rows;
  while (c.p < c.end && !c.overrun) {
    mox_vma address = 0;
    const char* file = table.files.empty() ? nullptr : dwarf2_file_name(unit, 1);
    uint32_t line = 1;
    uint32_t column = 0;
    mox_vma lowest = 0xffffffffu;
    mox_vma highest = 0;
    bool end_sequence = false;
    auto add_row = [&](bool end) {
      rows.push_back({address, file != nullptr && *file != '\0' ? file : nullptr, line, column,
                      end});
      if (address < lowest) lowest = address;
      if (address > highest) highest = address;
    };
    while (!end_sequence && c.p < c.end) {
      uint32_t op = c.u8();
      if (op >= opcode_base) {
        uint32_t adjusted = op - opcode_base;
        address += (adjusted / line_range) * min_inst_length;
        line += static_cast<uint32_t>(line_base) + adjusted % line_range;
        add_row(false);
        continue;
      }
      switch (op) {
        case 0: {
          c.uleb();  // length of the extended opcode
          uint32_t sub = c.u8();
          if (c.overrun) break;
          switch (sub) {
            case DW_LNE_end_sequence:
              add_row(true);
              unit.ranges.add(lowest, highest);
              end_sequence = true;
              break;
            case DW_LNE_set_address:
              address = dwarf2_read_address(unit, c);
              break;
            case DW_LNE_define_file: {
              const char* name = c.string();
              dwarf2_file_entry entry{name != nullptr ? name : "", 0, 0, 0};
              entry.directory = c.uleb();
              entry.time = c.uleb();
              entry.size = c.uleb();
              if (!c.overrun) table.files.push_back(entry);
              break;
            }
            default:
              dwarf2_error("Dwarf Error: mangled line number section.");
              return false;
          }
          break;
        }
        case DW_LNS_copy:
          add_row(false);
          break;
        case DW_LNS_advance_pc:
          address += c.uleb() * min_inst_length;
          break;
        case DW_LNS_advance_line:
          line += static_cast<uint32_t>(c.sleb());
          break;
        case DW_LNS_set_file:
          file = dwarf2_file_name(unit, c.uleb());
          break;
        case DW_LNS_set_column:
          column = c.uleb();
          break;
        case DW_LNS_negate_stmt:
        case DW_LNS_set_basic_block:
          break;
        case DW_LNS_const_add_pc:
          address += ((255 - opcode_base) / line_range) * min_inst_length;
          break;
        case DW_LNS_fixed_advance_pc:
          address += c.u16();
          break;
        default:
          for (uint32_t i = 0; i < opcode_lengths[op] && !c.overrun; i++) c.uleb();
          break;
      }
    }
  }
  // A row sorts above another only when it is higher, so of two equal rows the one added
  // later stays below: at an address with two rows (a function's opening line, then its
  // first statement) the first row is the one that answers. Programs nearly always come
  // in ascending order: then only each run of equal rows is turned round; otherwise the
  // rows are reversed and stably sorted, which leaves equal rows in that same order.
  if (std::is_sorted(rows.begin(), rows.end(), row_below)) {
    auto equal = [](const dwarf2_line_row& a, const dwarf2_line_row& b) {
      return !row_below(a, b) && !row_below(b, a);
    };
    for (auto run = rows.begin(); run != rows.end();) {
      auto next = run + 1;
      while (next != rows.end() && equal(*run, *next)) ++next;
      std::reverse(run, next);
      run = next;
    }
  } else {
    std::reverse(rows.begin(), rows.end());
    std::stable_sort(rows.begin(), rows.end(), row_below);
  }
  table.row_search.build(rows.size(), [&](size_t i) { return rows[i].address; });
  return !c.overrun;
}

bool dwarf2_lookup_line(const mox_dwarf2_unit& unit, mox_vma address,
                        const dwarf2_function* function, const char** out_file,
                        unsigned* out_line) {
  if (unit.lines == nullptr) return false;
  const std::vector<dwarf2_line_row>& rows = unit.lines->rows;
  if (rows.empty()) return false;
  // Only one pair of neighbouring rows can straddle the address: the highest row at or below
  // it and the row just above that.
  auto above = rows.begin() +
               static_cast<std::ptrdiff_t>(unit.lines->row_search.count_at_or_below(address));
  if (above != rows.begin() && above != rows.end()) {
    const dwarf2_line_row& e = *(above - 1);
    const dwarf2_line_row& n = *above;
    const dwarf2_line_row* answer = &e;
    // A function that starts inside the row's stretch of code begins with the next row. Its
    // start is its lowest address, whatever order its ranges are listed in.
    if (function != nullptr && !function->stretches.empty()) {
      mox_vma start = function->stretches.front().low;
      if (e.address < start && start < n.address && start <= address) answer = &n;
    }
    *out_file = answer->file;
    *out_line = answer->line;
    return true;
  }
  if (function != nullptr) {
    *out_file = rows.front().file;
    *out_line = rows.front().line;
    return true;
  }
  return false;
}
