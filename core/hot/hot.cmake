# Hot games of the game box core (hot_game_manager.h), a library of its own that the core links,
# with its tests.
add_library(lumora_hot STATIC ${CMAKE_CURRENT_LIST_DIR}/hot_game_manager.cpp)
target_include_directories(lumora_hot PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumora_hot PUBLIC qorvin_text lumora_game_info qorvin_data_bridges Fetchor)

qorvin_gtest(hot_games_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/hot_game_manager_test.cpp
  LIBS lumora_hot)
if(TARGET hot_games_tests)
  add_dependencies(hot_games_tests tabrix zkdata)
endif()
