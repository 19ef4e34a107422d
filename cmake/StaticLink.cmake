# Programs that start often (the stand-ins every command-line mode starts, the program itself) spend
# most of a short run in the dynamic loader: every shared library is opened, mapped and relocated
# anew. In builds without sanitizers such a program may take some outside libraries from their
# static archives instead. The sanitized build links everything shared, as the sanitizers expect.
option(QUORVANT_STATIC_LINK "Link the often-started programs' outside libraries from static archives where installed (not with sanitizers)" ON)

include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--exclude-libs,ALL" QUORVANT_HAVE_EXCLUDE_LIBS)
check_linker_flag(CXX "-static-libstdc++" QUORVANT_HAVE_STATIC_LIBSTDCXX)
check_linker_flag(CXX "-no-pie" QUORVANT_HAVE_NO_PIE)

# quorvant_outside_library(<name> <imported target> ARCHIVES <lib>... [SHARED <file>...]
# [NEEDS <item>...]): an interface library <name> that stands for <imported target>. A program that
# named <name> in quorvant_link_static() takes the archives lib<lib>.a instead, with the shared
# libraries they call into that have no archive (by file name, such as "libfoo.so.2", since a
# runtime package installs no "libfoo.so") and the NEEDS; every other target, and every target when
# an archive or a shared library is not installed, takes <imported target>.
function(quorvant_outside_library name imported)
  cmake_parse_arguments(ARG "" "" "ARCHIVES;SHARED;NEEDS" ${ARGN})
  add_library(${name} INTERFACE)
  set(archives "")
  foreach(file IN LISTS ARG_ARCHIVES ARG_SHARED)
    if(file IN_LIST ARG_ARCHIVES)
      set(file lib${file}.a)
    endif()
    string(MAKE_C_IDENTIFIER ${file} var)
    find_library(QUORVANT_LINK_${var} NAMES ${file})
    if(NOT QUORVANT_LINK_${var})
      target_link_libraries(${name} INTERFACE ${imported})
      return()
    endif()
    list(APPEND archives ${QUORVANT_LINK_${var}})
  endforeach()
  # Evaluated for the program being linked: its own choice decides.
  set(static "$<IN_LIST:${name},$<TARGET_PROPERTY:QUORVANT_STATIC_LIBRARIES>>")
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${imported},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} INTERFACE "$<${static}:${archives};${ARG_NEEDS}>" "$<$<NOT:${static}>:${imported}>")
endfunction()

# quorvant_link_static(<program> [OWN_RUNTIME] LIBRARIES <name>...): <program> links the named
# outside libraries (of quorvant_outside_library) statically, and with OWN_RUNTIME the C++ runtime
# too and at a fixed address. OWN_RUNTIME only suits a program that loads no module sharing C++
# objects with it and no shared library that needs the C++ runtime itself. Nothing changes in a
# sanitized build or with QUORVANT_STATIC_LINK off.
function(quorvant_link_static program)
  cmake_parse_arguments(ARG "OWN_RUNTIME" "" "LIBRARIES" ${ARGN})
  if(QUORVANT_SANITIZE OR NOT QUORVANT_STATIC_LINK)
    return()
  endif()
  set_property(TARGET ${program} APPEND PROPERTY QUORVANT_STATIC_LIBRARIES ${ARG_LIBRARIES})
  # The archives' functions stay the program's own: a shared library that brings its own copy
  # of one of them keeps calling that copy.
  if(QUORVANT_HAVE_EXCLUDE_LIBS)
    target_link_options(${program} PRIVATE "-Wl,--exclude-libs,ALL")
  endif()
  if(ARG_OWN_RUNTIME AND QUORVANT_HAVE_STATIC_LIBSTDCXX)
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # Position-dependent code is not relocated at each start.
  if(ARG_OWN_RUNTIME AND QUORVANT_HAVE_NO_PIE)
    target_link_options(${program} PRIVATE -no-pie)
  endif()
endfunction()

# The outside libraries that the often-started programs may take statically.
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(LibLZMA REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
quorvant_outside_library(quorvant_icuuc ICU::uc ARCHIVES icuuc icudata NEEDS Threads::Threads ${CMAKE_DL_LIBS})
quorvant_outside_library(quorvant_icui18n ICU::i18n ARCHIVES icui18n NEEDS quorvant_icuuc)
quorvant_outside_library(quorvant_lzma LibLZMA::LibLZMA ARCHIVES lzma NEEDS Threads::Threads)
quorvant_outside_library(quorvant_crypto OpenSSL::Crypto ARCHIVES crypto NEEDS Threads::Threads ${CMAKE_DL_LIBS})
