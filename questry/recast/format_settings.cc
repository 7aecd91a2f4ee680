// Settings of the output and input formats that options change. They belong to the format
// readers and writers of the library; the tool only stores the values the options give.
#include "questry/recast/format_settings.h"

#include "mox/formats/binary.h"
#include "mox/formats/srec.h"

void set_srec_record_length(uint32_t length) { mox_srec_record_length = length; }

void set_srec_force_s3() { mox_srec_force_s3 = 1; }

void set_binary_architecture(int32_t arch_code, uint32_t machine_code) {
  mox_binary_architecture = arch_code;
  mox_binary_machine = machine_code;
}
