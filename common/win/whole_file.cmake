# Bounded whole-file reads and atomic whole-file writes (whole_file.h).
add_library(qorvin_whole_file STATIC ${CMAKE_CURRENT_LIST_DIR}/whole_file.cpp)
target_link_libraries(qorvin_whole_file PUBLIC qorvin_base)

qorvin_gtest(whole_file_tests
  SOURCES ${QORVIN_COMMON_TESTS}/whole_file_test.cpp
  LIBS qorvin_whole_file)
