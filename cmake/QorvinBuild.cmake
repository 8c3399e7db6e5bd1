# Build conventions shared by every folder: warnings, static runtimes for the Windows
# deliverables, and the helpers that declare deliverables and tests.

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
  add_compile_options(-Wall -Wextra)
  # Every deliverable carries its own C and C++ runtime and winpthread: it imports only
  # Windows system DLLs and the sibling DLLs it is meant to use.
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c65001")

  # Tests run the Windows programs through Wine when built on Linux.
  if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
    set(QORVIN_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the tests")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(QORVIN_WINEARCH win64)
      find_program(QORVIN_WINE_LOADER NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
      find_program(QORVIN_WINE_LOADER NAMES wine64 wine)
    else()
      set(QORVIN_WINEARCH win32)
      find_program(QORVIN_WINE_LOADER NAMES wine)
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  endif()

  # Deliverables and tests land in one folder, as they sit in an install's Program folder.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(CMAKE_SHARED_LIBRARY_PREFIX "")

  find_program(QORVIN_WIDL NAMES i686-w64-mingw32-widl widl)
  set(QORVIN_WIDL_INCLUDES "/usr/include/wine/wine/windows" CACHE PATH "Folder of the platform .idl files")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QORVIN_WIDL_ARCH -m64 --win64)
    set(QORVIN_WIDL_LIBDIRS "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows" CACHE PATH "Folder of stdole2.tlb")
  else()
    set(QORVIN_WIDL_ARCH -m32 --win32)
    set(QORVIN_WIDL_LIBDIRS "/usr/lib/i386-linux-gnu/wine/i386-windows" CACHE PATH "Folder of stdole2.tlb")
  endif()
else()
  add_compile_options(-Wall -Wextra -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# qorvin_idl(<target> <file.idl>): compiles an IDL file with widl into a type library, a header
# and the interface identifiers, and adds them to <target>. The type library is written to
# ${CMAKE_CURRENT_BINARY_DIR}/<name>.tlb for embedding as TYPELIB 1.
function(qorvin_idl target idl)
  get_filename_component(name ${idl} NAME_WE)
  get_filename_component(idl_abs ${idl} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR})
  set(incs)
  foreach(dir ${QORVIN_WIDL_INCLUDES})
    list(APPEND incs -I${dir})
  endforeach()
  set(libs)
  foreach(dir ${QORVIN_WIDL_LIBDIRS})
    list(APPEND libs -L${dir})
  endforeach()
  add_custom_command(
    OUTPUT ${out}/${name}.h ${out}/${name}_i.c ${out}/${name}.tlb
    COMMAND ${QORVIN_WIDL} ${QORVIN_WIDL_ARCH} ${incs} ${libs} -I${CMAKE_CURRENT_SOURCE_DIR}
            -h -H ${out}/${name}.h -u -U ${out}/${name}_i.c -t -T ${out}/${name}.tlb ${idl_abs}
    DEPENDS ${idl_abs}
    COMMENT "widl ${name}.idl"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${name}.h ${out}/${name}_i.c)
  target_include_directories(${target} PUBLIC ${out})
  set_source_files_properties(${out}/${name}.tlb PROPERTIES GENERATED TRUE)
endfunction()

# qorvin_gtest(<name> SOURCES ... LIBS ...): a GoogleTest program run by CTest (through Wine on
# Linux). Tests run in the output folder, beside the deliverables they load by path.
# In the native build the program links only GoogleTest (no Windows test support).
function(qorvin_gtest name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;FIXTURES;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(WIN32)
    target_link_libraries(${name} PRIVATE ${T_LIBS} qorvin_test_support GTest::gtest_main GTest::gmock)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# qorvin_jscript_test(<name> <file.js> [FIXTURES ...]): runs a JScript file with the platform's
# script host; the script reports through ok()/fail() from testing/js/prelude.js.
function(qorvin_jscript_test name file)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "FIXTURES" ${ARGN})
  get_filename_component(abs ${file} ABSOLUTE)
  add_test(NAME ${name} COMMAND qorvin_jsrunner ${abs} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()
