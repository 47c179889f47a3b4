# Objective-C++ over GNUstep: the host API and platform/apple are built only with clang (they use
# blocks, which g++ lacks) and only when GNUstep's development files are installed. Sets
# PELORIN_OBJC and provides the interface target pelorin_gnustep (flags, headers, libraries) and
# pelorin_objc_sources(target) to compile a target's .mm files as Objective-C++.

# Compiles the target's .mm sources as Objective-C++ with the GNU runtime and blocks (in the
# directory that made the target).
function(pelorin_objc_sources target)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(source MATCHES "\\.mm$")
      set_source_files_properties(${source} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS
        "-xobjective-c++;-fobjc-runtime=gcc;-fblocks;-fobjc-exceptions;-fexceptions;-fconstant-string-class=NSConstantString;-fno-strict-aliasing")
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE pelorin_gnustep)
endfunction()

# Included by every folder that builds Objective-C++; the detection runs (and reports) once.
set(PELORIN_OBJC OFF)
if(TARGET pelorin_gnustep)
  set(PELORIN_OBJC ON)
  return()
endif()
get_property(checked GLOBAL PROPERTY PELORIN_OBJC_CHECKED)
if(checked)
  return()
endif()
set_property(GLOBAL PROPERTY PELORIN_OBJC_CHECKED TRUE)

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(STATUS "Objective-C host API: skipped (needs clang for blocks; the compiler is ${CMAKE_CXX_COMPILER_ID})")
  return()
endif()
find_path(PELORIN_GNUSTEP_INCLUDE Foundation/Foundation.h PATHS /usr/include/GNUstep NO_DEFAULT_PATH)
find_library(PELORIN_GNUSTEP_BASE gnustep-base)
find_library(PELORIN_GNUSTEP_GUI gnustep-gui)
find_library(PELORIN_LIBOBJC NAMES objc libobjc.so.4)
if(NOT PELORIN_GNUSTEP_INCLUDE OR NOT PELORIN_GNUSTEP_BASE OR NOT PELORIN_GNUSTEP_GUI OR NOT PELORIN_LIBOBJC)
  message(STATUS "Objective-C host API: skipped (GNUstep base and gui development files not found)")
  return()
endif()

# The GNU runtime's headers (objc/objc.h) sit among gcc's own headers: expose only that folder.
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE gcc_result)
if(NOT gcc_result EQUAL 0 OR NOT EXISTS ${gcc_include}/objc/objc.h)
  message(STATUS "Objective-C host API: skipped (the GNU Objective-C runtime headers are missing)")
  return()
endif()
set(objc_include ${CMAKE_BINARY_DIR}/gnu-objc-include)
file(MAKE_DIRECTORY ${objc_include})
file(CREATE_LINK ${gcc_include}/objc ${objc_include}/objc SYMBOLIC)

set(PELORIN_OBJC ON)
message(STATUS "Objective-C host API: built (GNUstep, clang)")
add_library(pelorin_gnustep INTERFACE IMPORTED GLOBAL)
target_compile_definitions(pelorin_gnustep INTERFACE
  GNUSTEP GNUSTEP_BASE_LIBRARY=1 GNU_GUI_LIBRARY=1 GNU_RUNTIME=1 _NATIVE_OBJC_EXCEPTIONS)
# platform/apple's headers come first: GNUstep includes objc/blocks_runtime.h and
# dispatch/dispatch.h from there.
target_include_directories(pelorin_gnustep INTERFACE
  ${PROJECT_SOURCE_DIR}/platform/apple/include ${PELORIN_GNUSTEP_INCLUDE} ${objc_include})
target_link_libraries(pelorin_gnustep INTERFACE ${PELORIN_GNUSTEP_GUI} ${PELORIN_GNUSTEP_BASE}
  ${PELORIN_LIBOBJC} Threads::Threads)
