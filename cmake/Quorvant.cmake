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
endfunction()

# quorvant_tests(<name> DEPS libs... [NET_FRAME <hosts file>]): one GoogleTest program from every
# .cpp in the current directory, each test discovered as its own CTest case. With NET_FRAME each
# case runs in its own lo-only network namespace with that hosts file (tests/support/net-frame).
function(quorvant_tests name)
  cmake_parse_arguments(ARG "" "NET_FRAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Every test program carries the test key that update manifests are verified with.
  add_executable(${name}_tests ${sources} ${QUORVANT_TEST_KEY_SOURCE})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} quorvant_test_support GTest::gtest_main GTest::gmock)
  if(ARG_NET_FRAME)
    set_target_properties(${name}_tests PROPERTIES CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/tests/support/net-frame;${ARG_NET_FRAME}")
  endif()
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
