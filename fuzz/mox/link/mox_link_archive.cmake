# The archive scan of a generic link over hostile archive bytes.
oxa_fuzz(mox_link_archive SOURCES ${CMAKE_CURRENT_LIST_DIR}/mox_link_archive.cc LIBS mox
         MALLOC_LIMIT_MB 256)
