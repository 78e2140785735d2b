# Where the programs land in the build tree, and what `cmake --install` puts in place.
# The programs are named by their targets only, so this file does not depend on where their
# sources live.
include(GNUInstallDirs)

set(SB0_PROGRAMS sb0decode sb0)
# Who answers for the programs: the packages' maintainer and the changelog's signer.
set(SB0_CONTACT "the sb0decode developers <sb0decode@example.org>")

# Every build has build/bin/sb0decode and build/bin/sb0 (.exe on Windows), whatever the layout of
# src/. The generator expression keeps multi-config generators from adding a per-config folder.
set_target_properties(${SB0_PROGRAMS} PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "$<1:${PROJECT_BINARY_DIR}/bin>")

# Only the two programs and their documents are installed; tests, tools, benchmarks and fuzz
# targets have no install rules.
if(WIN32)
  # The Windows zip is a flat folder: both executables beside README.md, LICENSE,
  # CHANGELOG.md, docs\ and licenses\ (of the libraries linked in). Man pages and the bash
  # completion have no use there.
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

if(WIN32)
  # libsamplerate and libFLAC are linked into sb0.exe; their licences (BSD) ask for their text
  # beside the binary.
  # SAMPLERATE_PREFIX is the prefix pkg-config gave for sb0_edit's link (a cache entry), where
  # scripts/windows-deps.sh puts the text.
  set(SB0_SAMPLERATE_LICENSE ${SAMPLERATE_PREFIX}/share/doc/libsamplerate/COPYING)
  if(NOT EXISTS ${SB0_SAMPLERATE_LICENSE})
    message(FATAL_ERROR "libsamplerate's licence text is missing: ${SB0_SAMPLERATE_LICENSE} "
                        "(scripts/windows-deps.sh builds the library with it)")
  endif()
  install(FILES ${SB0_SAMPLERATE_LICENSE} DESTINATION licenses RENAME libsamplerate.txt)
  # The same for libFLAC (BSD, 3 clauses), from the prefix pkg-config gave for sb0_flac's link.
  set(SB0_FLAC_LICENSE ${FLAC_PREFIX}/share/doc/flac/COPYING.Xiph)
  if(NOT EXISTS ${SB0_FLAC_LICENSE})
    message(FATAL_ERROR "libFLAC's licence text is missing: ${SB0_FLAC_LICENSE} "
                        "(scripts/windows-deps.sh builds the library with it)")
  endif()
  install(FILES ${SB0_FLAC_LICENSE} DESTINATION licenses RENAME libFLAC.txt)
  # Nettle too (LGPL 3 or later, or GPL 2 or later), from NETTLE_PREFIX, sb0_companion's link.
  foreach(sb0_text COPYING.LESSERv3 COPYINGv3 COPYINGv2)
    set(sb0_license ${NETTLE_PREFIX}/share/doc/nettle/${sb0_text})
    if(NOT EXISTS ${sb0_license})
      message(FATAL_ERROR "Nettle's licence text is missing: ${sb0_license} "
                          "(scripts/windows-deps.sh builds the library with it)")
    endif()
    install(FILES ${sb0_license} DESTINATION licenses RENAME nettle-${sb0_text}.txt)
  endforeach()
endif()

if(NOT WIN32)
  # The documents as a Debian system keeps them, for the .deb and every other install alike: man
  # pages and the changelog compressed with `gzip -n -9` (no name or time stored, so a rebuild
  # gives the same bytes), the changelog in the Debian form of a native package, and a
  # machine-readable copyright file made from LICENSE.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(SB0_GZIP gzip REQUIRED)
  set(docs ${PROJECT_BINARY_DIR}/installed-docs)
  set(compressed)
  foreach(page sb0decode.1 sb0.1)
    add_custom_command(OUTPUT ${docs}/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} ${docs}/${page}
      COMMAND ${SB0_GZIP} -n -9 -f ${docs}/${page}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
    list(APPEND compressed ${docs}/${page}.gz)
  endforeach()
  add_custom_command(OUTPUT ${docs}/changelog.gz
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.py
            ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_NAME}
            ${SB0_CONTACT} ${docs}/changelog
    COMMAND ${SB0_GZIP} -n -9 -f ${docs}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.py
    VERBATIM)
  add_custom_target(sb0_installed_docs ALL DEPENDS ${compressed} ${docs}/changelog.gz)

  # copyright (machine-readable, format 1.0): the copyright line and the licence text of LICENSE,
  # the text indented by one blank and its empty lines written as " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence text")
  endif()
  set(holder ${CMAKE_MATCH_1})
  string(REGEX REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "\n" "\n " text " ${text}")
  file(WRITE ${docs}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "Upstream-Contact: ${SB0_CONTACT}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "${text}\n")

  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${SB0_DOC_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/completion/sb0
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
