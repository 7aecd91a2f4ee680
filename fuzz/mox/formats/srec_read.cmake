# S-record reading over hostile text: records, symbol lines, section decoding.
oxa_fuzz(srec_read SOURCES ${PROJECT_SOURCE_DIR}/fuzz/srec_read.cc LIBS mox)
