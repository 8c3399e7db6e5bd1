# The one confined delete of the system (confined_delete.h), over the path rules.
add_library(qorvin_confined_delete STATIC ${CMAKE_CURRENT_LIST_DIR}/confined_delete.cpp)
target_link_libraries(qorvin_confined_delete PUBLIC qorvin_base qorvin_confined_path shell32)

qorvin_gtest(confined_delete_tests
  SOURCES ${QORVIN_COMMON_TESTS}/confined_delete_test.cpp
  LIBS qorvin_confined_delete)
