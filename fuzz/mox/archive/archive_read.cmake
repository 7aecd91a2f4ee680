# ar archive reading over hostile bytes: index forms, long names, member headers and cache.
oxa_fuzz(archive_read SOURCES ${PROJECT_SOURCE_DIR}/fuzz/archive_read.cc LIBS mox)
