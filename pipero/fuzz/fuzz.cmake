# Fuzz target of what a peer receiver reads from a sender's block (native clang build; included
# by the top-level list after zkdata, whose portable core decodes the commands).
qorvin_fuzz_target(peer_message_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_message_fuzz.cpp
  LIBS zkdata_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus)
target_include_directories(peer_message_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
