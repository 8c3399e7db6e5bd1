# Unpacking zip archives (mini_unzip.h) over minizip, which scripts/setup.sh cross-builds into the
# dependency prefix (headers in include/minizip, libminizip.a). The imported target
# qorvin::minizip is defined once here for every folder that links minizip.
if(NOT TARGET qorvin::minizip)
  find_package(ZLIB REQUIRED)
  # Seen from every folder that links minizip, not only this one.
  get_target_property(_zlib_global ZLIB::ZLIB IMPORTED_GLOBAL)
  if(NOT _zlib_global)
    set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_GLOBAL TRUE)
  endif()
  find_path(QORVIN_MINIZIP_INCLUDE_DIR minizip/unzip.h REQUIRED)
  find_library(QORVIN_MINIZIP_LIBRARY NAMES minizip REQUIRED)
  add_library(qorvin::minizip STATIC IMPORTED GLOBAL)
  set_target_properties(qorvin::minizip PROPERTIES
    IMPORTED_LOCATION ${QORVIN_MINIZIP_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${QORVIN_MINIZIP_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
endif()

add_library(qorvin_mini_unzip STATIC ${CMAKE_CURRENT_LIST_DIR}/mini_unzip.cpp)
target_link_libraries(qorvin_mini_unzip PUBLIC qorvin_base PRIVATE qorvin::minizip)

qorvin_gtest(mini_unzip_tests
  SOURCES ${QORVIN_COMMON_TESTS}/mini_unzip_test.cpp
  LIBS qorvin_mini_unzip qorvin::minizip)
if(TARGET mini_unzip_tests)
  target_include_directories(mini_unzip_tests PRIVATE ${QORVIN_COMMON_TESTS})
endif()
