# The halls of the game box core: the hall list, the hall manager (starts, processes, the
# halls' commands) and the hall module downloader, a library the core links; its tests start
# the stand-in hall program and installers of outside/.
add_library(lumora_halls STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hall_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hall_downloader.cpp)
target_include_directories(lumora_halls PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumora_halls PUBLIC qorvin_text qorvin_zkdata_ref qorvin_confined_path lumora_game_library Fetchor
  qorvin_data_bridges qorvin_deploy_settings qorvin_trust bcrypt shell32)

if(BUILD_TESTING)
  include(${CMAKE_CURRENT_LIST_DIR}/tests/halls_tests.cmake)
endif()
