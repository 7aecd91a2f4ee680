# Reading ".ARM.attributes" sections with hostile lengths, numbers and strings.
oxa_fuzz(arm_attributes SOURCES ${CMAKE_CURRENT_LIST_DIR}/arm_attributes.cc LIBS mox)
