// Refusing output that would pass the top of the 32-bit address space.
#include "mox/formats/address_top.h"

#include <cinttypes>

#include "mox/error.h"
#include "mox/section.h"

bool mox_output_fits_address_space(mox_descriptor& d, const mox_section& s, uint64_t start,
                                   uint64_t count) {
  if (start <= mox_address_space_end && count <= mox_address_space_end - start) return true;
  mox_error_handler("%B: section `%A' ends at 0x%" PRIx64
                    ", past the top of the 32-bit address space",
                    &d, &s, start + count);
  mox_set_error(MOX_ERROR_NONREPRESENTABLE_SECTION);
  return false;
}
