# Target helpers shared by every subsystem: one library per folder, warnings on
# for our own code, the sanitizer configuration applied uniformly.

add_library(hx_build_options INTERFACE)
target_compile_options(hx_build_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(HALVEX_SANITIZE STREQUAL "address")
  target_compile_options(hx_build_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(hx_build_options INTERFACE -fsanitize=address,undefined)
elseif(HALVEX_SANITIZE STREQUAL "thread")
  target_compile_options(hx_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(hx_build_options INTERFACE -fsanitize=thread)
elseif(NOT HALVEX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HALVEX_SANITIZE must be '', 'address' or 'thread', not '${HALVEX_SANITIZE}'")
endif()
# Fuzzing builds (clang only) instrument every library for libFuzzer's
# coverage; the fuzz targets themselves link with -fsanitize=fuzzer.
if(HALVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALVEX_FUZZ needs clang (CXX=clang++)")
  endif()
  target_compile_options(hx_build_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Third-party implementation files compiled into our targets keep their known,
# benign sanitizer reports to themselves: pass the file and the checks to skip.
function(hx_third_party_sanitizer_exceptions file)
  if(HALVEX_SANITIZE STREQUAL "address" OR HALVEX_FUZZ)
    foreach(check ${ARGN})
      set_property(SOURCE ${file} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=${check})
    endforeach()
  endif()
endfunction()

# hx_add_library(<name> [HEADER_ONLY] SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# Include paths are rooted at the project root: #include "scene/prim.h".
function(hx_add_library name)
  cmake_parse_arguments(A "HEADER_ONLY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_HEADER_ONLY)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  else()
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE hx_build_options ${A_PRIVATE_DEPS})
  endif()
endfunction()

# hx_add_gtest(<name> SOURCES ... DEPS ... [PROPERTIES prop value...]): one
# GoogleTest executable, registered with CTest case by case; PROPERTIES are
# added to every case.
function(hx_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} hx_test_support GTest::gtest GTest::gmock GTest::gtest_main hx_build_options)
  if(HALVEX_SANITIZE)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_suppressions.cpp)
    target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=__tsan_default_suppressions
                        -Wl,--export-dynamic-symbol=__lsan_default_suppressions)
  endif()
  set(environment "HALVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(HALVEX_SANITIZE STREQUAL "thread")
    list(APPEND environment "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "${environment}" ${A_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()

# hx_add_benchmark(<name> SOURCES ... DEPS ...)
function(hx_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main hx_build_options)
endfunction()

# hx_add_gtest_folder(<prefix> DEPS ...): one test executable per *_test.cpp of
# the calling folder, named <prefix>_<file stem>, so that the tests of one
# source file build and fail on their own.
function(hx_add_gtest_folder prefix)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    hx_add_gtest(${prefix}_${stem} SOURCES ${src} DEPS ${A_DEPS})
  endforeach()
endfunction()
