# Following the separate-debugging-file link over hostile ".gnu_debuglink" contents.
oxa_fuzz(mox_debuglink SOURCES ${PROJECT_SOURCE_DIR}/fuzz/mox_debuglink.cc LIBS mox)
