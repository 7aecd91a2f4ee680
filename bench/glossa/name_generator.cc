// Writes COUNT lines of symbol names to standard output, the way a symbol listing of a large
// C++ program looks: mostly new-ABI names of varied shape, some classic names, some plain
// C names. The sequence is fixed by a seed so that runs are comparable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds each line from random fragments, all drawn from the single generator state below. main
// draws a kind from 0 to 9: seven values give a new-ABI name, two a classic name and one a plain C
// name. class_name, template_args and type call each other, passing a depth that limits how far a
// name can nest. Adding or removing a pick() call anywhere shifts the draws for the names that
// follow. The state must start nonzero, because shifts and XORs would keep a zero state at zero.
uint64_t state = 0x9e3779b97f4a7c15u;

uint32_t next_random() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<uint32_t>(state >> 11);
}

// n must not be zero, since it is the divisor; the result lies in 0 to n-1.
uint32_t pick(uint32_t n) { return next_random() % n; }

// Joins by appending (some compilers warn falsely about literal + temporary string).
std::string cat(const char* head, const std::string& tail, const char* end = "") {
  std::string text(head);
  text += tail;
  text += end;
  return text;
}

std::string identifier() {
  static const char* const words[] = {"vector", "map", "node", "buffer", "parse", "emit",
                                      "table", "entry", "size", "reset", "queue", "port",
                                      "handler", "value", "key", "stream", "frame", "ctx"};
  std::string word = words[pick(sizeof words / sizeof words[0])];
  // The number is appended before the length is taken, so "map" with 42 becomes "5map42".
  if (pick(3) == 0) word += std::to_string(pick(100));
  return std::to_string(word.size()) + word;
}

std::string builtin() {
  static const char letters[] = "bcahstijlmxyfdv";
  // sizeof counts the terminating NUL, hence the minus one.
  return std::string(1, letters[pick(sizeof letters - 1)]);
}

std::string type(int depth);

std::string template_args(int depth) {
  std::string text = "I";
  int count = 1 + static_cast<int>(pick(3));
  // One argument in four is an integer literal such as "Li7E"; the others are types one level
  // deeper.
  for (int i = 0; i < count; ++i) text += pick(4) == 0 ? cat("Li", std::to_string(pick(64)), "E") : type(depth + 1);
  return text + "E";
}

std::string class_name(int depth) {
  if (pick(2) == 0) return identifier();
  std::string text = cat("N", identifier());
  text += identifier();
  // Template arguments stop at depth 2, which helps to bound the mutual recursion.
  if (depth < 2 && pick(3) == 0) text += template_args(depth);
  return text + "E";
}

std::string type(int depth) {
  // Past depth 2 the choice is forced to a builtin, so the recursion ends; no number is drawn for
  // the choice then.
  switch (depth > 2 ? 0 : pick(7)) {
    case 0: case 1: return builtin();
    case 2: return cat("P", type(depth + 1));
    case 3: return cat("RK", class_name(depth + 1));
    case 4: return class_name(depth + 1);
    case 5: return cat("PFv", type(depth + 1), "E");
    default: return pick(2) ? "Ss" : "St6vectorIiSaIiEE";
  }
}

std::string new_abi_name() {
  std::string name = "_Z";
  switch (pick(8)) {
    case 0: return cat("_ZTV", class_name(0));
    case 1: return cat("_ZTI", class_name(0));
    default: break;
  }
  bool nested = pick(3) != 0;
  if (nested) {
    name += pick(4) == 0 ? "NK" : "N";
    name += identifier() + identifier();
    if (pick(5) == 0) name += "C1";
    else name += identifier();
    name += "E";
  } else {
    name += identifier();
  }
  int params = static_cast<int>(pick(4));
  // An empty parameter list is encoded as "v".
  if (params == 0) return name + "v";
  for (int i = 0; i < params; ++i) name += type(0);
  return name;
}

std::string classic_name() {
  std::string id = identifier();
  // Classic names put the function name first without its length, so "5map42" is cut to "map42".
  std::string function = id.substr(id.find_first_not_of("0123456789"));
  switch (pick(3)) {
    case 0: return function + cat("__F", builtin(), "PCc");
    case 1: return function + cat("__", identifier()) + builtin();
    default: return cat("_vt$", identifier());
  }
}

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  // A zero, negative or non-numeric argument gives no lines.
  for (long i = 0; i < count; ++i) {
    uint32_t kind = pick(10);
    std::string line;
    if (kind < 7) line = new_abi_name();
    else if (kind < 9) line = classic_name();
    else line = cat("plain_c_symbol_", std::to_string(pick(100000)));
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
