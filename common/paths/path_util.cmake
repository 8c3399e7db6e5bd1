# General path and file helpers the components share (path_util.h).
add_library(qorvin_path_util STATIC ${CMAKE_CURRENT_LIST_DIR}/path_util.cpp)
target_link_libraries(qorvin_path_util PUBLIC qorvin_base shell32)
