# The install's trust rules for what arrives from the network: where downloads land and under
# which names (download_place.h), the seal on the update program's instructions and journal
# (install_seal.h), Authenticode signatures of downloaded code against the pinned publishers
# (code_signature.h), the decision whether downloaded code may run (code_admission.h), detached
# signatures of documents against the pinned document key (document_signature.h), and the
# digests they share (digest.h).
add_library(qorvin_trust STATIC
  ${CMAKE_CURRENT_LIST_DIR}/code_admission.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code_signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/document_signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_place.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install_seal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sha256_ni.cpp)
target_link_libraries(qorvin_trust PUBLIC qorvin_base qorvin_text qorvin_whole_file qorvin_deploy_settings bcrypt crypt32 shell32)

qorvin_gtest(trust_tests
  SOURCES ${QORVIN_COMMON_TESTS}/trust_test.cpp
  LIBS qorvin_trust)
if(TARGET trust_tests)
  # A program and copies of it signed by the demo publisher and by one no install pins.
  add_executable(trust_test_program ${QORVIN_COMMON_TESTS}/trust_test_program.cpp)
  qorvin_signed_copy(trust_test_program signed_by_demo.exe PUBLISHER demo FOR trust_tests)
  qorvin_signed_copy(trust_test_program signed_by_foreign.exe PUBLISHER foreign FOR trust_tests)
  # A signed program of 40 MB (its data after its code, as a self-extracting installer carries
  # it): large files are hashed in blocks by a reader thread and the hasher together.
  set(_large ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/signed_large.exe)
  add_custom_command(OUTPUT ${_large}
    COMMAND bash ${QORVIN_COMMON_TESTS}/make_large_signed.sh $<TARGET_FILE:trust_test_program>
            ${QORVIN_PUBLISHER_DIR}/demo.crt ${QORVIN_PUBLISHER_DIR}/demo.key ${_large}
    DEPENDS trust_test_program ${QORVIN_COMMON_TESTS}/make_large_signed.sh
    VERBATIM)
  add_custom_target(trust_test_large_program DEPENDS ${_large})
  add_dependencies(trust_tests trust_test_large_program)
endif()
