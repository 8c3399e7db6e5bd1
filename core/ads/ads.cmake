# Advertisements and tips of the game box core (ad_manager.h, tips_manager.h), a library of its
# own that the core links, with its tests.
add_library(lumora_ads STATIC
  ${CMAKE_CURRENT_LIST_DIR}/timer_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ad_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tips_manager.cpp)
target_include_directories(lumora_ads PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumora_ads PUBLIC qorvin_text qorvin_data_bridges qorvin_image_kit qorvin_whole_file qorvin_trust
  Fetchor shell32 user32)

qorvin_gtest(ads_tips_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ads_tips_test.cpp
  LIBS lumora_ads)
if(TARGET ads_tips_tests)
  add_dependencies(ads_tips_tests tabrix zkdata Fetchor)
  # The schedules download through the download engine, whose library location fetchor_tests bend.
  set_property(TEST ads_tips_tests APPEND PROPERTY RESOURCE_LOCK download_library_location)
endif()
