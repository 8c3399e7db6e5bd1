# Game information and icons of the game box core (game_info_mgr.h, icon_downloader.h), a
# library of its own that the core links, with its tests.
add_library(lumora_game_info STATIC
  ${CMAKE_CURRENT_LIST_DIR}/game_info_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_info_mgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon_downloader.cpp)
target_include_directories(lumora_game_info PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/fetchor/include)
target_link_libraries(lumora_game_info PUBLIC qorvin_text lumora_game_library qorvin_image_kit Fetchor urlmon shell32 ole32)

qorvin_gtest(game_info_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/game_info_test.cpp
  LIBS lumora_game_info)
if(TARGET game_info_tests)
  add_dependencies(game_info_tests tabrix zkdata)
endif()
