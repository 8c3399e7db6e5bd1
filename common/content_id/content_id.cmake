# Content ids of files (content_id.h): the SHA-1 digests that name an update's files.
add_library(qorvin_content_id STATIC ${CMAKE_CURRENT_LIST_DIR}/content_id.cpp)
target_link_libraries(qorvin_content_id PUBLIC qorvin_base bcrypt)

qorvin_gtest(content_id_tests
  SOURCES ${QORVIN_COMMON_TESTS}/content_id_test.cpp
  LIBS qorvin_content_id)
