# Packages made by CPack from the install rules of cmake/Install.cmake:
#   Linux:                     sb0decode_<version>_<arch>.deb and sb0decode-<version>-Linux-<cpu>.tar.gz
#   Windows (mingw-w64 cross): sb0decode-<version>-win64.zip
# scripts/package.sh builds them all from a fresh clone.
set(CPACK_PACKAGE_NAME sb0decode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the sb0decode developers")
set(CPACK_PACKAGE_CONTACT ${SB0_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack the sounds of .sb0 sound banks into PCM WAV files")
# Lines of at most 80 columns: the .deb's control file keeps them as they are.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "sb0decode unpacks the sounds of a game sound bank (.sb0) into PCM WAV files:"
  "in-bank sounds are copied, streamed parts are decoded from their 4-bit ADPCM"
  "code and joined into numbered WAV files. Its companion sb0 lists a bank and"
  "checks everything an extraction would read, without writing a file.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})

  # sb0decode_<version>_<Debian architecture>.deb, with its dependencies found by
  # dpkg-shlibdeps (package dpkg-dev) from the libraries the programs link.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
endif()

include(CPack)
