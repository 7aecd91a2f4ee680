// Settings of the output and input formats that options change.
//
// The settings belong to the format readers and writers of the library. They are reached
// through weak references so that the tool also links into a library built without one of
// those formats; a setting without its format has nothing to act on.
#include "questry/recast/format_settings.h"

extern unsigned int mox_srec_record_length __attribute__((weak));
extern int mox_srec_force_s3 __attribute__((weak));
extern int mox_binary_architecture __attribute__((weak));
extern unsigned int mox_binary_machine __attribute__((weak));

void set_srec_record_length(uint32_t length) {
  if (&mox_srec_record_length != nullptr) mox_srec_record_length = length;
}

void set_srec_force_s3() {
  if (&mox_srec_force_s3 != nullptr) mox_srec_force_s3 = 1;
}

void set_binary_architecture(int32_t arch_code, uint32_t machine_code) {
  if (&mox_binary_architecture != nullptr) mox_binary_architecture = arch_code;
  if (&mox_binary_machine != nullptr) mox_binary_machine = machine_code;
}
