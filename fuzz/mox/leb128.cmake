# LEB128 decoding of the object-file library, as the DWARF readers drive it.
oxa_fuzz(leb128 SOURCES ${CMAKE_CURRENT_LIST_DIR}/leb128.cc LIBS mox)
