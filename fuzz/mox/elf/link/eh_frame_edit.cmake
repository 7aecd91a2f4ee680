# Editing and writing hostile ".eh_frame" sections as an ELF link does, with the lookup table.
oxa_fuzz(eh_frame_edit SOURCES ${CMAKE_CURRENT_LIST_DIR}/eh_frame_edit.cc LIBS mox)
