# The call-frame displays of the display tool over a crafted frame section.
if(TARGET peruse_core)
  oxa_fuzz(peruse_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/peruse_frames.cc LIBS peruse_core)
endif()
