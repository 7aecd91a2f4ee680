// The simple object formats: Motorola S-records (plain and with a symbol listing), Intel
// hex, Tektronix extended hex and raw binary images, and the buffered text reader the text
// formats share. Each format file defines its own target vector.
//
// Uses the core. The vectors take the generic archive, relocation and link operations for
// the slots they do not answer themselves (simple_vector.h), and the text reader stops at
// the end of an archive member's data (archive/).
#pragma once

#include "mox/formats/binary.h"
#include "mox/formats/simple_vector.h"
#include "mox/formats/srec.h"
#include "mox/formats/text_reader.h"
