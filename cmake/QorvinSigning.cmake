# Code signing for the demo and the tests: a demo publisher (a self-signed certificate made once
# per build tree with openssl) signs programs with Debian's osslsigncode. The install pins the
# publisher's certificate by its SHA-256 thumbprint; nothing here is used by a shipping build.
#
#   qorvin_signed_copy(<target> <copy name> [PUBLISHER demo|foreign] [FOR <target that needs it>])
#       puts a signed copy of the target's output in the programs' folder (the copy's name may
#       start with a folder: "signed/<name>.exe", as the demo's content takes them)
#
# The "foreign" publisher is a second self-signed certificate that no install pins.
#
# The demo's document key (an ECDSA P-256 key, made once per build tree with openssl): the
# content server signs the documents it serves with publishers/document.der, and the demo's
# install pins its public key, bin/document.pub (130 hex digits).
find_program(QORVIN_OPENSSL openssl REQUIRED)
find_program(QORVIN_OSSLSIGNCODE osslsigncode REQUIRED)

set(QORVIN_PUBLISHER_DIR ${CMAKE_BINARY_DIR}/publishers)
foreach(_who demo foreign)
  if(NOT EXISTS ${QORVIN_PUBLISHER_DIR}/${_who}.crt)
    file(MAKE_DIRECTORY ${QORVIN_PUBLISHER_DIR})
    execute_process(
      COMMAND ${QORVIN_OPENSSL} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
              -subj "/CN=Qorvin ${_who} publisher"
              -keyout ${QORVIN_PUBLISHER_DIR}/${_who}.key -out ${QORVIN_PUBLISHER_DIR}/${_who}.crt
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make the ${_who} publisher's certificate")
    endif()
  endif()
endforeach()
if(NOT EXISTS ${QORVIN_PUBLISHER_DIR}/document.pub)
  execute_process(
    COMMAND ${QORVIN_OPENSSL} ecparam -name prime256v1 -genkey -noout -outform DER -out ${QORVIN_PUBLISHER_DIR}/document.der
    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(_rc EQUAL 0)
    execute_process(
      COMMAND ${QORVIN_OPENSSL} ec -inform DER -in ${QORVIN_PUBLISHER_DIR}/document.der -pubout -outform DER
              -out ${QORVIN_PUBLISHER_DIR}/document.pub.der
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not make the demo's document key")
  endif()
  # The public key's DER ends with the uncompressed point: 04, X, Y.
  file(READ ${QORVIN_PUBLISHER_DIR}/document.pub.der _pub HEX)
  string(LENGTH "${_pub}" _length)
  math(EXPR _from "${_length} - 130")
  string(SUBSTRING "${_pub}" ${_from} 130 _pub)
  file(WRITE ${QORVIN_PUBLISHER_DIR}/document.pub "${_pub}")
endif()
set(QORVIN_DOCUMENT_KEY ${QORVIN_PUBLISHER_DIR}/document.der)

# The demo publisher's certificate next to the programs, for the tests and the demo's settings.
file(COPY ${QORVIN_PUBLISHER_DIR}/demo.crt ${QORVIN_PUBLISHER_DIR}/foreign.crt ${QORVIN_PUBLISHER_DIR}/document.pub
     DESTINATION ${CMAKE_BINARY_DIR}/bin)
set(QORVIN_DEMO_PUBLISHER_CERT ${QORVIN_PUBLISHER_DIR}/demo.crt)

function(qorvin_signed_copy target copy)
  cmake_parse_arguments(S "" "PUBLISHER;FOR" "" ${ARGN})
  if(NOT S_PUBLISHER)
    set(S_PUBLISHER demo)
  endif()
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${copy})
  get_filename_component(out_dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${QORVIN_OSSLSIGNCODE} sign -certs ${QORVIN_PUBLISHER_DIR}/${S_PUBLISHER}.crt
            -key ${QORVIN_PUBLISHER_DIR}/${S_PUBLISHER}.key -h sha256 -n "Qorvin"
            -in $<TARGET_FILE:${target}> -out ${out}.signing
    COMMAND ${CMAKE_COMMAND} -E rename ${out}.signing ${out}
    DEPENDS ${target}
    VERBATIM)
  string(MAKE_C_IDENTIFIER "sign_${copy}" name)
  add_custom_target(${name} ALL DEPENDS ${out})
  if(S_FOR)
    add_dependencies(${S_FOR} ${name})
  endif()
endfunction()
