# The IEEE-695 debugging reader over hostile ".debug" contents.
oxa_fuzz(debug_ieee_read SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_ieee_read.cc LIBS questry_debug)
