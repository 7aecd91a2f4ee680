# Following the separate-debugging-file link over hostile ".gnu_debuglink" contents.
oxa_fuzz(mox_debuglink SOURCES ${CMAKE_CURRENT_LIST_DIR}/mox_debuglink.cc LIBS mox)
