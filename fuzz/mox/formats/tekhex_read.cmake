# Tektronix extended hex reading over hostile text: records, numbers, names, the byte store.
oxa_fuzz(tekhex_read SOURCES ${CMAKE_CURRENT_LIST_DIR}/tekhex_read.cc LIBS mox)
