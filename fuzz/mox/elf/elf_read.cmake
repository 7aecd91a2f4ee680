# Recognising and reading arbitrary bytes as 32-bit ELF objects and cores: headers, sections,
# groups, symbols, relocations, versions, dynamic data and notes.
oxa_fuzz(elf_read SOURCES ${CMAKE_CURRENT_LIST_DIR}/elf_read.cc LIBS mox)
