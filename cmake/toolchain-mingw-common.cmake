# Shared part of the mingw-w64 cross toolchains (posix thread model, so the C++ standard
# threading types are available). Included by the per-architecture toolchain files, which set
# QORVIN_TRIPLE first. On Windows itself configure with an MSYS2 mingw shell instead.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${QORVIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORVIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${QORVIN_TRIPLE}-windres)

# Third-party libraries cross-built by scripts/setup.sh live in QORVIN_DEPS_PREFIX.
if(NOT QORVIN_DEPS_PREFIX AND DEFINED ENV{QORVIN_DEPS_PREFIX})
  set(QORVIN_DEPS_PREFIX "$ENV{QORVIN_DEPS_PREFIX}/${QORVIN_TRIPLE}")
endif()
set(QORVIN_DEPS_PREFIX "${QORVIN_DEPS_PREFIX}" CACHE PATH "Prefix of the cross-built dependencies")
set(CMAKE_FIND_ROOT_PATH ${QORVIN_DEPS_PREFIX} /usr/${QORVIN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
