# Fuzz target of the skin package reader (native clang build; included by the top-level list,
# after common/zip/mini_unzip.cmake, which defines qorvin::minizip).
qorvin_fuzz_target(skin_package_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../skin_package_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/skin_package_fuzz.cpp
  LIBS qorvin::minizip
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus)
target_include_directories(skin_package_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..
  ${CMAKE_SOURCE_DIR}/common/zip/fuzz)
