# Reading ".ARM.attributes" sections with hostile lengths, numbers and strings.
oxa_fuzz(arm_attributes SOURCES ${PROJECT_SOURCE_DIR}/fuzz/arm_attributes.cc LIBS mox)
