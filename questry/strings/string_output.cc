// Output buffer and offset formatting of the strings scanners.
#include "questry/strings/string_output.h"

string_output::string_output(FILE* out, const char* name, int radix)
    : out_(out),
      name_(name),
      name_length_(name != nullptr ? std::strlen(name) : 0),
      radix_(radix),
      data_(new char[capacity]) {}

void string_output::flush() {
  if (used_ != 0) std::fwrite(data_.get(), 1, used_, out_);
  used_ = 0;
}
