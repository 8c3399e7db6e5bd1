# The hand-over between starts of the flash game window program (flash_window_handover.h).
add_library(qorvin_flash_handover STATIC ${CMAKE_CURRENT_LIST_DIR}/flash_window_handover.cpp)
target_link_libraries(qorvin_flash_handover PUBLIC qorvin_base user32 shell32)
