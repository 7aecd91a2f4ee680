# The debugging reader dispatch and stabs reader over hostile ".stab"/".stabstr" contents, and
# the stabs writer over whatever record they build.
if(TARGET questry_debug)
  oxa_fuzz(debug_stab_entries SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_stab_entries.cc
           LIBS questry_debug)
endif()
