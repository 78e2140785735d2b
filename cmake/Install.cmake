# Where the programs land in the build tree, and what `cmake --install` puts in place.
# The programs are named by their targets only, so this file does not depend on where their
# sources live.
include(GNUInstallDirs)

set(SB0_PROGRAMS sb0decode sb0)

# Every build has build/bin/sb0decode and build/bin/sb0 (.exe on Windows), whatever the layout of
# src/. The generator expression keeps multi-config generators from adding a per-config folder.
set_target_properties(${SB0_PROGRAMS} PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "$<1:${PROJECT_BINARY_DIR}/bin>")

# Only the two programs and their documents are installed; tests, tools, benchmarks and fuzz
# targets have no install rules.
if(WIN32)
  # The Windows zip is a flat folder: both executables beside README.md, LICENSE,
  # CHANGELOG.md and docs\. Man pages and the bash completion have no use there.
  set(SB0_BIN_DIR .)
  set(SB0_DOC_DIR .)
else()
  set(SB0_BIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(SB0_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/sb0decode)
endif()

install(TARGETS ${SB0_PROGRAMS} RUNTIME DESTINATION ${SB0_BIN_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${SB0_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${SB0_DOC_DIR}/docs FILES_MATCHING PATTERN "*.md")

if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/man/sb0decode.1 ${PROJECT_SOURCE_DIR}/man/sb0.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/sb0
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
