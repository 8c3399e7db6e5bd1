# Moving the store folder (store_folder_mover.h), a library of its own that the core links, with
# its tests.
add_library(lumora_store STATIC ${CMAKE_CURRENT_LIST_DIR}/store_folder_mover.cpp)
target_include_directories(lumora_store PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumora_store PUBLIC qorvin_confined_path qorvin_whole_file)

qorvin_gtest(store_folder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/store_folder_mover_test.cpp
  LIBS lumora_store)
