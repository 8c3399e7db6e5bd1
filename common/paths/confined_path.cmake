# The path rules for paths from outside data (confined_path.h).
add_library(qorvin_confined_path STATIC ${CMAKE_CURRENT_LIST_DIR}/confined_path.cpp)
target_link_libraries(qorvin_confined_path PUBLIC qorvin_base)

qorvin_gtest(confined_path_tests
  SOURCES ${QORVIN_COMMON_TESTS}/confined_path_test.cpp
  LIBS qorvin_confined_path)
