# Wide and narrow text conversions (text_convert.h) and the reading of the maker's servers'
# text (server_text.h).
add_library(qorvin_text STATIC ${CMAKE_CURRENT_LIST_DIR}/text_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_text.cpp)
target_link_libraries(qorvin_text PUBLIC qorvin_base)

qorvin_gtest(text_convert_tests
  SOURCES ${QORVIN_COMMON_TESTS}/text_convert_test.cpp
  LIBS qorvin_text)
