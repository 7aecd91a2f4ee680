# The call-frame displays of the display tool over a crafted frame section.
if(TARGET peruse_core)
  oxa_fuzz(peruse_frames SOURCES ${PROJECT_SOURCE_DIR}/fuzz/peruse_frames.cc LIBS peruse_core)
endif()
