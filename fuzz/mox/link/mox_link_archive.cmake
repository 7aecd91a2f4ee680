# The archive scan of a generic link over hostile archive bytes.
oxa_fuzz(mox_link_archive SOURCES ${PROJECT_SOURCE_DIR}/fuzz/mox_link_archive.cc LIBS mox)
