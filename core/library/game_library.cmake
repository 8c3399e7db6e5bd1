# The local game library of the game box core (game_manager.h), a library of its own that the
# core links, with its tests.
add_library(lumora_game_library STATIC ${CMAKE_CURRENT_LIST_DIR}/game_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_methods.cpp)
target_include_directories(lumora_game_library PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumora_game_library PUBLIC qorvin_data_bridges qorvin_text qorvin_whole_file qorvin_image_kit qorvin_frame qorvin_game_shortcut shell32 ole32 uuid)

qorvin_gtest(game_library_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/game_manager_test.cpp
  LIBS lumora_game_library)
if(TARGET game_library_tests)
  add_dependencies(game_library_tests tabrix zkdata)
  qorvin_image_resources(game_library_tests)
endif()
