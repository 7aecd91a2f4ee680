# ar archive reading over hostile bytes: index forms, long names, member headers and cache.
oxa_fuzz(archive_read SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_read.cc LIBS mox)
