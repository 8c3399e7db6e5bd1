# The halls' tests: the core object in the test process, real stand-in hall processes started
# through it, and hall installers downloaded from the local test server.
qorvin_hall_installer(HallSetupOk PAYLOAD_TARGET StandInHall INSTALL_AS Hall1000110.exe MODE ok)
qorvin_hall_installer(HallSetupFail PAYLOAD_TARGET StandInHall INSTALL_AS Hall1000110.exe MODE fail)
qorvin_hall_installer(HallSetupHang PAYLOAD_TARGET StandInHall INSTALL_AS Hall1000110.exe MODE hang)
# The same working installer signed by the demo publisher and by one no install pins.

qorvin_gtest(lumora_halls_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/halls_test.cpp ${CMAKE_SOURCE_DIR}/core/tests/core_test_support.cpp
    ${CMAKE_SOURCE_DIR}/core/Lumora.rc
  LIBS lumora_core)
if(TARGET lumora_halls_tests)
  target_include_directories(lumora_halls_tests PRIVATE ${CMAKE_SOURCE_DIR}/common/tests ${CMAKE_SOURCE_DIR}/core/tests ${CMAKE_SOURCE_DIR}/fetchor
    ${CMAKE_BINARY_DIR}/core)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/core/Lumora.rc PROPERTIES OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/core/lumora.tlb)
  add_dependencies(lumora_halls_tests Lumora zkdata tabrix Pipero Fetchor download_interface StandInHall
    HallSetupOk HallSetupFail HallSetupHang)
  # The same working installer signed by the demo publisher and by one no install pins.
  qorvin_signed_copy(HallSetupOk HallSetupOkSigned.exe PUBLISHER demo FOR lumora_halls_tests)
  qorvin_signed_copy(HallSetupOk HallSetupOkForeign.exe PUBLISHER foreign FOR lumora_halls_tests)
  # The core's hidden window and peer product are desktop-wide.
  set_tests_properties(lumora_halls_tests PROPERTIES RESOURCE_LOCK "peer_lists;qorvin_launcher_instances;download_library_location")
endif()
