# quorvant_library(<name> [DEPS libs...]): a static library from every .cpp in the current directory
# (and its posix/ and winsim/ sub-folders where present), named quorvant_<name>.
function(quorvant_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  add_library(quorvant_${name} STATIC ${sources})
  target_include_directories(quorvant_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorvant_${name} PUBLIC ${ARG_DEPS})
  quorvant_unity(quorvant_${name})
endfunction()

# Most of a source's compile time goes to the standard library, GoogleTest, Asio and the JSON
# library it includes, and to instantiating their templates again in each compiled file, so each
# library and test program is compiled as one file holding all its sources: that took half the
# processor time of batches of eight. A name with internal linkage is then shared by the sources of
# its target, so each must say what it is.
function(quorvant_unity target)
  if(QUORVANT_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # A coroutine frame holding a private type counts as a header's type once its source is included.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# quorvant_tests(<name> DEPS libs... [NET_FRAME <hosts file>] [TIMEOUT <s>] [ONE_AT_A_TIME <filter>]):
# one GoogleTest program from every .cpp in the current directory, each test discovered as its own
# CTest case, ended after TIMEOUT seconds (120 unless given). With NET_FRAME each case runs in its
# own lo-only network namespace with that hosts file (tests/support/net-frame). The cases that the
# GoogleTest filter ONE_AT_A_TIME matches each load the whole machine (a flood a process must keep
# up with), so no two of them run at once.
function(quorvant_tests name)
  cmake_parse_arguments(ARG "" "NET_FRAME;TIMEOUT;ONE_AT_A_TIME" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Every test program carries the test key that update manifests are verified with.
  add_executable(${name}_tests ${sources} ${QUORVANT_TEST_KEY_SOURCE})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} quorvant_test_support GTest::gtest_main GTest::gmock)
  quorvant_unity(${name}_tests)
  if(ARG_NET_FRAME)
    set_target_properties(${name}_tests PROPERTIES CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/tests/support/net-frame;${ARG_NET_FRAME}")
  endif()
  if(ARG_ONE_AT_A_TIME)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_ONE_AT_A_TIME}"
      PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_ONE_AT_A_TIME}"
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK ${name}_one_at_a_time)
  else()
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# Test programs parse GoogleTest and the JSON library in nearly every source: both are precompiled
# once (into quorvant_test_pch) and every test program of three sources or more reuses that
# header. Only outside headers go in, so that it hides no missing include of ours, and a header
# precompiled in one clone serves ccache's hits in another.
function(quorvant_precompile_tests)
  if(NOT QUORVANT_PCH OR NOT TARGET GTest::gtest)
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/generated/test_pch.cpp "// Carries the tests' precompiled header.\n")
  add_library(quorvant_test_pch STATIC ${PROJECT_BINARY_DIR}/generated/test_pch.cpp)
  target_link_libraries(quorvant_test_pch PRIVATE GTest::gtest nlohmann_json::nlohmann_json)
  target_precompile_headers(quorvant_test_pch PRIVATE
    <chrono> <filesystem> <functional> <map> <memory> <optional> <string> <string_view> <thread> <vector>
    <gtest/gtest.h> <nlohmann/json.hpp>)
  quorvant_test_targets(targets ${PROJECT_SOURCE_DIR}/tests)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    list(LENGTH sources count)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(count GREATER_EQUAL 3 AND NOT own)
      target_precompile_headers(${target} REUSE_FROM quorvant_test_pch)
    endif()
  endforeach()
endfunction()

# The executables under `dir` that link GoogleTest, into `out`.
function(quorvant_test_targets out dir)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND libs MATCHES "GTest::gtest")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    quorvant_test_targets(more ${sub})
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
