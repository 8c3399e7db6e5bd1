# The statistics and peer-identity library every component compiles in: the peer id, the form
# of a statistics URL and the core's sender, the content path of a game id, module version
# texts and the user's application-data folder.
add_library(qorvin_stats STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/game_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stat_reporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stat_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stat_url.cpp)
target_link_libraries(qorvin_stats PUBLIC qorvin_base qorvin_text qorvin_deploy_settings
  advapi32 shell32 shlwapi urlmon version wininet)

qorvin_gtest(stats_tests
  SOURCES ${QORVIN_COMMON_TESTS}/stats_test.cpp ${QORVIN_COMMON_TESTS}/peer_id_test.cpp
  LIBS qorvin_stats)
# The peer id tests load the dl_peer_id.dll stand-in (outside/dl_peer_id adds that dependency).
