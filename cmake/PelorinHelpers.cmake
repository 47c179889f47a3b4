# Helpers shared by every folder's CMakeLists.txt.
#
# pelorin_component(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [NO_LIBRARY])
#   A static library target for one folder (or sub-folder) of the library. Unless NO_LIBRARY is given
#   it is folded into the shared library libpelorin.so. Include paths: the source root (so headers
#   are included by their path from the root, as "webrtc/base/thread.h"), plus PUBLIC_INCLUDES.
# pelorin_gtest(NAME SOURCES ... LIBS ... [LABELS unit|integration ...] [PER_CASE] [TIMEOUT s])
#   A GoogleTest binary registered with CTest. PER_CASE registers every test case separately
#   (parallel under ctest -j); otherwise the binary is one CTest test.
# pelorin_fuzzer(NAME SOURCES ... LIBS ... [INSTRUMENT lib ...] [CORPUS_SCRIPT script] [SECONDS n])
#   A libFuzzer target (clang only), run for a few seconds by CTest with label fuzz. SOURCES are
#   compiled with coverage; INSTRUMENT names library targets whose code the fuzzer explores: their
#   objects are built again with coverage and linked in whole.
#   `scripts/run-fuzzer NAME SECONDS` runs one target longer and prints its coverage.

set_property(GLOBAL PROPERTY PELORIN_COMPONENTS "")

function(pelorin_component name)
  cmake_parse_arguments(A "NO_LIBRARY" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;PUBLIC_INCLUDES;DEFINITIONS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${A_PUBLIC_INCLUDES})
  target_compile_options(${name} PRIVATE ${PELORIN_WARNINGS})
  if(A_DEFINITIONS)
    target_compile_definitions(${name} PUBLIC ${A_DEFINITIONS})
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(NOT A_NO_LIBRARY)
    set_property(GLOBAL APPEND PROPERTY PELORIN_COMPONENTS ${name})
  endif()
endfunction()

# Builds libpelorin.so from every registered component.
function(pelorin_finish_library)
  get_property(components GLOBAL PROPERTY PELORIN_COMPONENTS)
  if(NOT components)
    return()
  endif()
  add_library(pelorin SHARED ${PROJECT_SOURCE_DIR}/cmake/pelorin_version.cc)
  # Every component is linked whole, then normally so their own dependencies follow.
  set(whole "-Wl,--whole-archive")
  foreach(c ${components})
    list(APPEND whole $<TARGET_FILE:${c}>)
  endforeach()
  list(APPEND whole "-Wl,--no-whole-archive")
  add_dependencies(pelorin ${components})
  target_link_libraries(pelorin PRIVATE ${whole} ${components})
  target_include_directories(pelorin INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  # Users of the shared library get its headers and the libraries those headers use.
  target_link_libraries(pelorin INTERFACE JsonCpp::JsonCpp Threads::Threads)
  set_target_properties(pelorin PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  pelorin_install_package(pelorin)
endfunction()

function(pelorin_gtest name)
  cmake_parse_arguments(A "PER_CASE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${PELORIN_WARNINGS})
  # g++ takes GoogleTest's own if/else inside EXPECT_* for a dangling else; clang keeps the check.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-dangling-else)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    PELORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PELORIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(A_PER_CASE)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  endif()
endfunction()

# The objects of library `lib` compiled again with coverage for the fuzzers, as the object library
# ${lib}_fuzzcov. Its objects are linked whole, ahead of `lib` itself, which still brings the
# libraries `lib` uses (resolved where `lib` was declared).
function(pelorin_fuzz_twin lib)
  set(twin ${lib}_fuzzcov)
  if(TARGET ${twin})
    return()
  endif()
  get_target_property(sources ${lib} SOURCES)
  get_target_property(dir ${lib} SOURCE_DIR)
  set(absolute)
  foreach(source ${sources})
    if(IS_ABSOLUTE ${source})
      list(APPEND absolute ${source})
    else()
      list(APPEND absolute ${dir}/${source})
    endif()
  endforeach()
  add_library(${twin} OBJECT ${absolute})
  target_compile_options(${twin} PRIVATE -fsanitize=fuzzer-no-link)
  target_include_directories(${twin} PRIVATE $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${twin} PRIVATE $<TARGET_PROPERTY:${lib},COMPILE_DEFINITIONS>)
  target_link_libraries(${twin} PUBLIC ${lib})
endfunction()

function(pelorin_fuzzer name)
  cmake_parse_arguments(A "" "SECONDS;CORPUS_SCRIPT" "SOURCES;LIBS;INSTRUMENT" ${ARGN})
  if(NOT PELORIN_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 15)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(twins)
  foreach(lib ${A_INSTRUMENT})
    pelorin_fuzz_twin(${lib})
    list(APPEND twins ${lib}_fuzzcov)
  endforeach()
  target_link_libraries(${name} PRIVATE ${twins} ${A_LIBS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  # The corpus is made at test time (CORPUS_SCRIPT gets the folder); crash inputs kept in
  # tests/fixtures/fuzz/<name>/ are replayed first as regression cases.
  set(regress ${PROJECT_SOURCE_DIR}/tests/fixtures/fuzz/${name})
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-fuzzer $<TARGET_FILE:${name}>
           ${corpus} ${A_SECONDS} ${regress} ${A_CORPUS_SCRIPT})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  # What `scripts/run-fuzzer NAME SECONDS` needs to run this target by hand.
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers/${name}.env CONTENT
"fuzzer='$<TARGET_FILE:${name}>'
corpus='${corpus}'
regress='${regress}'
script='${A_CORPUS_SCRIPT}'
")
endfunction()
