# Tektronix extended hex reading over hostile text: records, numbers, names, the byte store.
oxa_fuzz(tekhex_read SOURCES ${PROJECT_SOURCE_DIR}/fuzz/tekhex_read.cc LIBS mox)
