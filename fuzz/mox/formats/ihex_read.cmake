# Intel hex reading over hostile text: records, checksums, base and start records.
oxa_fuzz(ihex_read SOURCES ${PROJECT_SOURCE_DIR}/fuzz/ihex_read.cc LIBS mox)
