# Drag-and-drop of the game box core's main window (drag_drop_mgr.h, game_item_drag.h), a library
# of its own that the core links, with its tests.
add_library(lumora_dragdrop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/drag_drop_mgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_item_drag.cpp)
target_include_directories(lumora_dragdrop PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumora_dragdrop PUBLIC qorvin_data_bridges qorvin_image_kit qorvin_whole_file qorvin_game_shortcut shell32 ole32 gdi32 user32 uuid)

qorvin_gtest(dragdrop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/drag_drop_test.cpp
  LIBS lumora_dragdrop lumora_game_library)
if(TARGET dragdrop_tests)
  add_dependencies(dragdrop_tests tabrix zkdata)
  qorvin_image_resources(dragdrop_tests)
  # One test moves the desktop's mouse and presses its button (a real modal drag).
  set_property(TEST dragdrop_tests APPEND PROPERTY RESOURCE_LOCK desktop_mouse)
endif()
