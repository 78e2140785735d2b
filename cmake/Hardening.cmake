# SB0_HARDEN: the hardening a distribution's package build asks for, on every target of a Linux
# build: checked buffer and string functions (_FORTIFY_SOURCE=2), stack protectors, control-flow
# protection, position-independent executables and read-only relocations resolved at start-up.
# scripts/package.sh turns it on; the test, sanitizer and benchmark builds keep the plain flags, so
# that what the benchmarks measure is not changed by it. The flags are those of ELF and glibc, so a
# Windows build ignores the option.
option(SB0_HARDEN "Build with the hardening flags of a distribution package (Linux)" OFF)

if(SB0_HARDEN AND NOT WIN32)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Fortified functions need the optimizer; a build type without it would silently get none.
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    message(FATAL_ERROR "SB0_HARDEN needs an optimized build type, not \"${CMAKE_BUILD_TYPE}\"")
  endif()
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_compile_options(-fstack-protector-strong -fcf-protection)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
