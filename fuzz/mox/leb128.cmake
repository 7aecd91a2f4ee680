# LEB128 decoding of the object-file library, as the DWARF readers drive it.
oxa_fuzz(leb128 SOURCES ${PROJECT_SOURCE_DIR}/fuzz/leb128.cc LIBS mox)
