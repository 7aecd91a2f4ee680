# The error handler's rewriting of "%A"/"%B" with names taken from files.
oxa_fuzz(error_format SOURCES ${PROJECT_SOURCE_DIR}/fuzz/error_format.cc LIBS mox)
