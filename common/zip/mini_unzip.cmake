# Unpacking zip archives (mini_unzip.h) over minizip, which scripts/setup.sh cross-builds into the
# dependency prefix (headers in include/minizip, libminizip.a); the native fuzz build takes the
# host's minizip instead. The imported target qorvin::minizip is defined once here for every
# folder that links minizip. The native build includes this file for the fuzz target only.
if(NOT TARGET qorvin::minizip)
  find_package(ZLIB REQUIRED)
  # Seen from every folder that links minizip, not only this one.
  get_target_property(_zlib_global ZLIB::ZLIB IMPORTED_GLOBAL)
  if(NOT _zlib_global)
    set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_GLOBAL TRUE)
  endif()
  find_path(QORVIN_MINIZIP_INCLUDE_DIR minizip/unzip.h REQUIRED)
  find_library(QORVIN_MINIZIP_LIBRARY NAMES minizip REQUIRED)
  add_library(qorvin::minizip UNKNOWN IMPORTED GLOBAL)
  set_target_properties(qorvin::minizip PROPERTIES
    IMPORTED_LOCATION ${QORVIN_MINIZIP_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${QORVIN_MINIZIP_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
endif()

# The unpacking loop has no platform header: the fuzz target runs it natively over memory.
if(QORVIN_FUZZ)
  qorvin_fuzz_target(mini_unzip_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/unzip_entries.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz/mini_unzip_fuzz.cpp
    LIBS qorvin::minizip
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
  target_include_directories(mini_unzip_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}
    ${CMAKE_CURRENT_LIST_DIR}/fuzz ${CMAKE_CURRENT_LIST_DIR}/../win)
endif()
if(NOT WIN32)
  return()
endif()

add_library(qorvin_mini_unzip STATIC ${CMAKE_CURRENT_LIST_DIR}/mini_unzip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unzip_entries.cpp)
target_link_libraries(qorvin_mini_unzip PUBLIC qorvin_base PRIVATE qorvin_text qorvin::minizip)

qorvin_gtest(mini_unzip_tests
  SOURCES ${QORVIN_COMMON_TESTS}/mini_unzip_test.cpp
  LIBS qorvin_mini_unzip qorvin::minizip)
if(TARGET mini_unzip_tests)
  target_include_directories(mini_unzip_tests PRIVATE ${QORVIN_COMMON_TESTS})
endif()
