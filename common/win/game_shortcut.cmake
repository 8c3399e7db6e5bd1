# Choosing a game shortcut's file name without writing over a file this system did not make
# (game_shortcut.h).
add_library(qorvin_game_shortcut STATIC ${CMAKE_CURRENT_LIST_DIR}/game_shortcut.cpp)
target_link_libraries(qorvin_game_shortcut PUBLIC qorvin_base shell32 ole32 uuid)
