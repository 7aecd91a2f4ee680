# Applying relocations with places, addends and field shapes taken from the input.
oxa_fuzz(mox_reloc SOURCES ${PROJECT_SOURCE_DIR}/fuzz/mox_reloc.cc LIBS mox)
