# The ELF display tool over whole files: archive walk and every per-object display.
if(TARGET peruse_core)
  oxa_fuzz(peruse SOURCES ${CMAKE_CURRENT_LIST_DIR}/peruse.cc LIBS peruse_core)
endif()
