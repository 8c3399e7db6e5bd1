# Deployment values of an install, read once per process from Deploy.ini (deploy_settings.h).
add_library(qorvin_deploy_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/deploy_settings.cpp)
target_link_libraries(qorvin_deploy_settings PUBLIC qorvin_base qorvin_text)

qorvin_gtest(deploy_settings_tests
  SOURCES ${QORVIN_COMMON_TESTS}/deploy_settings_test.cpp
  LIBS qorvin_deploy_settings)
