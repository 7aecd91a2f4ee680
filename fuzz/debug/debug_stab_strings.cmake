# The stabs reader over hostile sequences of stab strings; the record they build is written
# as stabs, read back and written again.
if(TARGET questry_debug)
  oxa_fuzz(debug_stab_strings SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_stab_strings.cc
           LIBS questry_debug)
endif()
