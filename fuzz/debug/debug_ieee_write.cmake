# The IEEE-695 debugging writer over records that the IEEE-695 reader made from hostile bytes.
oxa_fuzz(debug_ieee_write SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_ieee_write.cc LIBS questry_debug)
