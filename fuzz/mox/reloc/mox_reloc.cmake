# Applying relocations with places, addends and field shapes taken from the input.
oxa_fuzz(mox_reloc SOURCES ${CMAKE_CURRENT_LIST_DIR}/mox_reloc.cc LIBS mox)
