# The DWARF section displays of the display tool over crafted section contents.
if(TARGET peruse_core)
  oxa_fuzz(peruse_dwarf SOURCES ${CMAKE_CURRENT_LIST_DIR}/peruse_dwarf.cc LIBS peruse_core)
endif()
