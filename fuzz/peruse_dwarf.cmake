# The DWARF section displays of the display tool over crafted section contents.
if(TARGET peruse_core)
  oxa_fuzz(peruse_dwarf SOURCES ${PROJECT_SOURCE_DIR}/fuzz/peruse_dwarf.cc LIBS peruse_core)
endif()
