# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model), tests run by Wine.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DSB0_WINDOWS_DEPS="$(scripts/windows-deps.sh build-windows/deps)"
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SB0_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: the win32 one's libstdc++ lacks std::thread and std::mutex.
set(CMAKE_C_COMPILER ${SB0_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SB0_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SB0_MINGW_TRIPLE}-windres)

# SB0_WINDOWS_DEPS: the install prefixes of the libraries cross-built for this target that Debian
# has no mingw-w64 package of (scripts/windows-deps.sh makes them). pkg-config reads their
# lib/pkgconfig only, never the host's .pc files, which describe libraries of the wrong system.
set(SB0_WINDOWS_DEPS "" CACHE STRING "Install prefixes (;-list) of the cross-built libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SB0_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${SB0_MINGW_TRIPLE} ${SB0_WINDOWS_DEPS})
set(sb0_pkg_config_libdir)
foreach(sb0_prefix IN LISTS SB0_WINDOWS_DEPS)
  list(APPEND sb0_pkg_config_libdir ${sb0_prefix}/lib/pkgconfig)
endforeach()
list(JOIN sb0_pkg_config_libdir ":" sb0_pkg_config_libdir)
set(ENV{PKG_CONFIG_LIBDIR} "${sb0_pkg_config_libdir}")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
unset(sb0_pkg_config_libdir)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12's flow-based warnings give false alarms on libstdc++'s own inlined vector and string code
# in this target's headers (array-bounds, stringop-overflow, restrict on a plain insert or append).
# The native build runs the same checks over the same sources, so they are off only here.
set(CMAKE_CXX_FLAGS_INIT "-Wno-array-bounds -Wno-stringop-overflow -Wno-restrict")

# A static link: the executables then need no libstdc++, libgcc or winpthread DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and test discovery run every target executable through Wine. WINEPREFIX comes from the
# environment of the build (scripts/windows-test.sh sets one inside the build tree). Wine is
# started with address space randomisation off (setarch -R): with it on, about one start in 4,000
# under load failed to map Wine's shared user data (c0000018) and exited 1 without any output,
# which a test cannot tell from the program's own failure. 20,000 starts with it off all ran.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all /usr/bin/setarch x86_64 -R /usr/bin/wine)
