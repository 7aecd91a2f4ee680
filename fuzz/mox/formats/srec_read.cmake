# S-record reading over hostile text: records, symbol lines, section decoding.
oxa_fuzz(srec_read SOURCES ${CMAKE_CURRENT_LIST_DIR}/srec_read.cc LIBS mox)
