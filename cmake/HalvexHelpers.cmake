# Target helpers shared by every subsystem: one library per folder, warnings on
# for our own code, the sanitizer configuration applied uniformly.

# Compile options apply to C++ sources only: nvcc neither understands nor needs
# the host compiler's warning and sanitizer flags (CUDA units hold kernels and
# their launch stubs; the links still carry the sanitizer runtimes).
add_library(hx_build_options INTERFACE)
target_compile_options(hx_build_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>)
if(HALVEX_SANITIZE STREQUAL "address")
  target_compile_options(hx_build_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined>)
  target_link_options(hx_build_options INTERFACE -fsanitize=address,undefined)
elseif(HALVEX_SANITIZE STREQUAL "thread")
  target_compile_options(hx_build_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=thread -fno-omit-frame-pointer>)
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
  target_compile_options(hx_build_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link>)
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

# hx_sanitizer_suppressions(<target>): in sanitizer builds, compiles the
# suppressions for reports inside uninstrumented libraries (OpenUSD, TBB,
# Mesa) and the runtime's default options (tests/support/sanitizer_suppressions.cpp)
# into an executable and exports them, so that the shared sanitizer runtimes find them without an
# options file. Every test, benchmark, fuzz and example program takes them.
function(hx_sanitizer_suppressions target)
  if(HALVEX_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_suppressions.cpp)
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=__tsan_default_suppressions
                        -Wl,--export-dynamic-symbol=__lsan_default_suppressions -Wl,--export-dynamic-symbol=__lsan_default_options
                        -Wl,--export-dynamic-symbol=__asan_default_options
                        -Wl,--export-dynamic-symbol=dlclose)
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

# hx_add_gtest(<name> SOURCES ... DEPS ... [ENVIRONMENT VAR=value] [PROPERTIES prop value...]
#              [WINDOW_SYSTEM_TOO]):
# one GoogleTest executable, registered with CTest case by case; ENVIRONMENT
# sets one more variable for its test runs only, PROPERTIES are added to every
# case. Without a display the OpenGL test contexts are windowless ones;
# WINDOW_SYSTEM_TOO registers every case a second time, prefixed
# "window_system.", on an X server (HALVEX_TEST_WINDOW_SYSTEM=1: DISPLAY, or a
# private Xvfb), so that pixel tests show both kinds of context agree.
function(hx_add_gtest name)
  cmake_parse_arguments(A "WINDOW_SYSTEM_TOO" "ENVIRONMENT" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} hx_test_support GTest::gtest GTest::gmock GTest::gtest_main hx_build_options)
  hx_sanitizer_suppressions(${name})
  set(environment "HALVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # Test discovery splits list-valued properties, so the extra variable
  # travels as a single ENVIRONMENT_MODIFICATION entry.
  set(extra)
  if(A_ENVIRONMENT)
    string(REPLACE "=" "=set:" modification "${A_ENVIRONMENT}")
    set(extra ENVIRONMENT_MODIFICATION "${modification}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "${environment}" ${extra} ${A_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
  if(A_WINDOW_SYSTEM_TOO)
    gtest_discover_tests(${name}
      TEST_PREFIX "window_system."
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "${environment};HALVEX_TEST_WINDOW_SYSTEM=1" ${extra} ${A_PROPERTIES}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# hx_add_benchmark(<name> SOURCES ... DEPS ... SMOKE_FILTER <regex> [SMOKE_OPTIONAL] [OWN_MAIN])
# One Google Benchmark program (`make bench` runs every bench_* program). The
# test run also starts it once as the CTest test <name>_smoke, running the
# cases that SMOKE_FILTER (a --benchmark_filter regex: pick one fast case)
# selects for 0.01 s, so a benchmark that no longer starts, runs or finds its
# cases fails the tests. SMOKE_OPTIONAL: the program registers its cases at
# run time from files that may be absent (the corpus), or skips its cases with
# an error naming the missing corpus, and either is a skip instead of a
# failure. OWN_MAIN: the program defines main() itself.
function(hx_add_benchmark name)
  cmake_parse_arguments(A "SMOKE_OPTIONAL;OWN_MAIN" "SMOKE_FILTER" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SMOKE_FILTER)
    message(FATAL_ERROR "hx_add_benchmark(${name}): SMOKE_FILTER must select one fast case (a --benchmark_filter "
                        "regex) for the smoke test that every test run makes of each benchmark")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark hx_build_options)
  hx_sanitizer_suppressions(${name})
  if(NOT A_OWN_MAIN)
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main)
  endif()
  if(HALVEX_BUILD_TESTS)
    # A plain number of seconds: Google Benchmark 1.7 refuses "0.01s".
    add_test(NAME ${name}_smoke
             COMMAND ${name} --benchmark_min_time=0.01 "--benchmark_filter=${A_SMOKE_FILTER}"
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    # Google Benchmark exits with 0 when no case matches and when a case
    # reports an error: the output tells.
    set(no_match "Failed to match any benchmarks against regex")
    if(A_SMOKE_OPTIONAL)
      set_tests_properties(${name}_smoke PROPERTIES SKIP_REGULAR_EXPRESSION "${no_match};ERROR OCCURRED: '[^']*corpus"
                                                    FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
    else()
      set_tests_properties(${name}_smoke PROPERTIES FAIL_REGULAR_EXPRESSION "${no_match};ERROR OCCURRED")
    endif()
    # A shown editor's layout (under $XDG_CONFIG_HOME) goes to the build tree, never to the user's ~/.config.
    set_tests_properties(${name}_smoke PROPERTIES LABELS benchmark TIMEOUT 120
                                                  ENVIRONMENT "HALVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test_config")
  endif()
endfunction()

# hx_add_gtest_folder(<prefix> DEPS ...): one test executable per *_test.cpp of
# the calling folder, named <prefix>_<file stem>, so that the tests of one
# source file build and fail on their own. EXCLUDE names stems the folder
# registers itself (with hx_add_gtest and options of their own).
# WINDOW_SYSTEM_TOO names stems whose cases also run on an X server.
function(hx_add_gtest_folder prefix)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE;WINDOW_SYSTEM_TOO" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    if(stem IN_LIST A_EXCLUDE)
      continue()
    endif()
    set(both)
    if(stem IN_LIST A_WINDOW_SYSTEM_TOO)
      set(both WINDOW_SYSTEM_TOO)
    endif()
    hx_add_gtest(${prefix}_${stem} SOURCES ${src} DEPS ${A_DEPS} ${both})
  endforeach()
endfunction()

# A "halvex_assets" link to the checkout's assets in the current binary
# folder: the programs and the Python module built there find the engine's
# shaders and fonts beside them when started from another folder, as an
# install finds its own (HX::getAssetPath, python/module_loader.cpp).
function(hx_assets_beside_binaries)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/assets ${CMAKE_CURRENT_BINARY_DIR}/halvex_assets SYMBOLIC)
endfunction()
