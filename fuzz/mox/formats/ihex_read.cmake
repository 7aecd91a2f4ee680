# Intel hex reading over hostile text: records, checksums, base and start records.
oxa_fuzz(ihex_read SOURCES ${CMAKE_CURRENT_LIST_DIR}/ihex_read.cc LIBS mox)
