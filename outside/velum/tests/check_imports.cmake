# Fails when the PE file FILE imports anything but Windows system DLLs: the engine carries
# minizip, zlib, expat and the C++ runtime inside itself (WinINet and CNG are Windows too: the
# download engine it carries uses them; CryptoAPI checks the signatures of what a setup loads). Run with
#   cmake -DOBJDUMP=<objdump> -DFILE=<dll> -P check_imports.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${FILE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
set(system kernel32 user32 gdi32 ole32 oleaut32 comctl32 advapi32 shell32 winmm msvcrt ntdll wininet bcrypt crypt32)
foreach(entry ${names})
  string(REGEX REPLACE "DLL Name: ([^.]+)\\.[dD][lL][lL]" "\\1" dll "${entry}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system)
    message(FATAL_ERROR "${FILE} imports ${entry}")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
