# The same sources built as 64-bit Windows programs, for hosts whose kernel cannot run 32-bit
# code (no IA-32 emulation), where Wine only runs 64-bit programs. Tests and the demo run on
# this build there; what ships is always the i686 build.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QORVIN_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
