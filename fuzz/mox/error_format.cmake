# The error handler's rewriting of "%A"/"%B" with names taken from files.
oxa_fuzz(error_format SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_format.cc LIBS mox)
