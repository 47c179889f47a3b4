# What libpelorin.so shows the world and what the install puts where.
#
# pelorin_public_headers(FILES_VAR RELATIVE_VAR)
#   The headers of cmake/pelorin-public-headers.txt and every project header they include,
#   followed recursively: absolute paths in FILES_VAR, install paths (below include/pelorin) in
#   RELATIVE_VAR. Configuring again follows any change of those headers.
# pelorin_version_script(OUTPUT HEADERS...)
#   Writes the linker version script of libpelorin.so: the kit's and the library's namespaces,
#   and the namespaces and global names the public headers declare, are exported; everything else (dlib, the
#   standard library's instantiations, private helpers) stays local.
# pelorin_install_package(TARGET)
#   Installs the library with its public headers, the CMake package pelorin::pelorin and
#   pelorin.pc.

set(PELORIN_HEADER_LIST ${CMAKE_CURRENT_LIST_DIR}/pelorin-public-headers.txt)

# The namespaces whose every symbol is exported: the library's own and the kit classes its
# headers expose; the namespaces the public headers open are added to them.
set(PELORIN_EXPORTED_NAMESPACES zelvo_rtc rtc webrtc cricket sigslot)
# C functions exported by prefix (the RTMP library's functions, the version query).
set(PELORIN_EXPORTED_C_PREFIXES srs_ pelorin_)

# Resolves one include of `from` (absolute path); sets out_var to the absolute file or "".
function(_pelorin_resolve_include name delimiter from roots out_var)
  get_filename_component(from_dir ${from} DIRECTORY)
  if(delimiter STREQUAL "\"")
    set(candidates ${PROJECT_SOURCE_DIR}/${name} ${from_dir}/${name})
  else()
    set(candidates)
  endif()
  foreach(root ${roots})
    list(APPEND candidates ${root}/${name})
  endforeach()
  foreach(c ${candidates})
    if(EXISTS ${c} AND NOT IS_DIRECTORY ${c})
      get_filename_component(c ${c} ABSOLUTE)
      set(${out_var} ${c} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

function(pelorin_public_headers files_var relative_var)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PELORIN_HEADER_LIST})
  file(STRINGS ${PELORIN_HEADER_LIST} lines)
  set(roots)
  set(pending)
  foreach(line ${lines})
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^\\[([A-Za-z0-9_]+)\\][ \t]*(.+)$")
      if(NOT TARGET ${CMAKE_MATCH_1})
        continue()
      endif()
      set(line ${CMAKE_MATCH_2})
    endif()
    if(line MATCHES "^root[ \t]+(.+)$")
      list(APPEND roots ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
      continue()
    endif()
    file(GLOB matches ${PROJECT_SOURCE_DIR}/${line})
    list(APPEND pending ${matches})
    # A listed header that appears later (or a new file matching a pattern) must configure again.
    get_filename_component(parent ${PROJECT_SOURCE_DIR}/${line} DIRECTORY)
    if(IS_DIRECTORY ${parent})
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${parent})
    endif()
  endforeach()

  set(seen)
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*(include|import)[ \t]*[\"<][^\">]+[\">]")
    foreach(inc ${includes})
      string(REGEX MATCH "([\"<])([^\">]+)[\">]" _ "${inc}")
      _pelorin_resolve_include("${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}" ${header} "${roots}" found)
      if(found)
        list(APPEND pending ${found})
      elseif(CMAKE_MATCH_1 STREQUAL "\"")
        message(WARNING "${header}: included \"${CMAKE_MATCH_2}\" is not in the tree; "
                        "the installed header will not compile")
      endif()
    endforeach()
  endwhile()
  list(SORT seen)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${seen})

  set(relative)
  foreach(header ${seen})
    set(rel "")
    foreach(root ${roots})
      file(RELATIVE_PATH r ${root} ${header})
      if(NOT r MATCHES "^\\.\\./")
        set(rel ${r})
      endif()
    endforeach()
    if(rel STREQUAL "")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${header})
    endif()
    list(APPEND relative ${rel})
  endforeach()
  set(${files_var} ${seen} PARENT_SCOPE)
  set(${relative_var} ${relative} PARENT_SCOPE)
endfunction()

# The first group of `name_regex` on every line of `header` that matches `line_regex` and not
# `skip_regex`.
function(_pelorin_grep header line_regex name_regex skip_regex out_var)
  file(STRINGS ${header} lines REGEX "${line_regex}")
  set(names)
  foreach(l ${lines})
    if(skip_regex AND l MATCHES "${skip_regex}")
      continue()
    endif()
    string(REGEX MATCH "${name_regex}" _ "${l}")
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# Names a header declares at the start of a line: namespaces it opens, classes and structs it
# defines, functions, extern variables. Namespaced names found the same way are harmless extras.
function(_pelorin_header_names header namespaces_var classes_var functions_var)
  set(id "[A-Za-z_][A-Za-z0-9_]*")
  _pelorin_grep(${header} "^namespace[ \t]+${id}[ \t]*{" "^namespace[ \t]+(${id})" "" namespaces)
  _pelorin_grep(${header} "^(class|struct)[ \t]+${id}[ \t]*(final)?[ \t]*[:{]"
                "^[a-z]+[ \t]+(${id})" "" classes)
  _pelorin_grep(${header} "^${id}[A-Za-z0-9_:<>, \t*&]*[ \t*&]${id}[ \t]*\\("
                "(${id})[ \t]*\\("
                "^(return|typedef|using|class|struct|enum|namespace|template|friend|static_assert|if|else|case|delete|new)[ \t(]"
                functions)
  _pelorin_grep(${header} "^extern[ \t]+[^\"(]*[ \t*&]${id}[ \t]*(\\[[^]]*\\])?[ \t]*;"
                "(${id})[ \t]*(\\[[^]]*\\])?[ \t]*;" "" variables)
  set(${namespaces_var} ${namespaces} PARENT_SCOPE)
  set(${classes_var} ${classes} PARENT_SCOPE)
  set(${functions_var} ${functions} ${variables} PARENT_SCOPE)
endfunction()

function(pelorin_version_script output)
  set(namespaces ${PELORIN_EXPORTED_NAMESPACES})
  set(classes)
  set(functions)
  foreach(header ${ARGN})
    _pelorin_header_names(${header} n c f)
    list(APPEND namespaces ${n})
    list(APPEND classes ${c})
    list(APPEND functions ${f})
  endforeach()
  # The headers open std to specialise its templates; those stay the standard library's.
  list(REMOVE_ITEM namespaces std)
  list(REMOVE_DUPLICATES namespaces)
  list(REMOVE_DUPLICATES classes)
  list(REMOVE_DUPLICATES functions)
  list(SORT classes)
  list(SORT functions)

  # In extern "C++" a '?' stands for the spaces of the demangled names ("typeinfo for X").
  set(cxx)
  foreach(ns ${namespaces})
    list(APPEND cxx "${ns}::*")
    foreach(prefix typeinfo?for typeinfo?name?for vtable?for VTT?for guard?variable?for
                   non-virtual?thunk?to virtual?thunk?to construction?vtable?for?*-in)
      list(APPEND cxx "${prefix}?${ns}::*")
    endforeach()
  endforeach()
  foreach(cls ${classes})
    list(APPEND cxx "${cls}::*" "typeinfo?for?${cls}" "typeinfo?name?for?${cls}" "vtable?for?${cls}"
         "VTT?for?${cls}" "non-virtual?thunk?to?${cls}::*" "virtual?thunk?to?${cls}::*"
         "guard?variable?for?${cls}::*" "construction?vtable?for?*-in-${cls}")
  endforeach()
  foreach(fn ${functions})
    list(APPEND cxx "${fn}?*")
  endforeach()
  # Global operators (the null-safe text output among them); the script syntax cannot spell
  # their symbols, so all of the library's are exported. It defines no operator new or delete.
  list(APPEND cxx "operator*")
  set(c_names)
  foreach(prefix ${PELORIN_EXPORTED_C_PREFIXES})
    list(APPEND c_names "${prefix}*")
  endforeach()
  # Global variables and C functions keep their plain names; the Objective-C runtime's class
  # symbols carry these prefixes.
  list(APPEND c_names ${functions} "_OBJC_*" "._OBJC_*" "__objc_class_name_*")

  set(text "/* Generated by cmake/PelorinInstall.cmake from the public headers. */\n{\n  global:\n    extern \"C++\" {\n")
  foreach(p ${cxx})
    string(APPEND text "      ${p};\n")
  endforeach()
  string(APPEND text "    };\n")
  foreach(p ${c_names})
    string(APPEND text "    ${p};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY)
endfunction()

function(pelorin_install_package target)
  pelorin_public_headers(headers relative)
  set(map ${PROJECT_BINARY_DIR}/pelorin.map)
  pelorin_version_script(${map} ${headers})
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})

  set(include_base ${CMAKE_INSTALL_INCLUDEDIR}/pelorin)
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${include_base}>)
  # libpelorin_apm.so (and any library installed with it) is found beside the library itself.
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} EXPORT pelorinTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${include_base})
  foreach(header rel IN ZIP_LISTS headers relative)
    get_filename_component(dir ${rel} DIRECTORY)
    install(FILES ${header} DESTINATION ${include_base}/${dir})
  endforeach()

  include(CMakePackageConfigHelpers)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/pelorin)
  install(EXPORT pelorinTargets NAMESPACE pelorin:: DESTINATION ${cmake_dir})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pelorinConfig.cmake.in
    ${PROJECT_BINARY_DIR}/pelorinConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/pelorinConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/pelorinConfig.cmake ${PROJECT_BINARY_DIR}/pelorinConfigVersion.cmake
          DESTINATION ${cmake_dir})

  # pelorin.pc finds the prefix from its own place, so it holds for any --prefix of the install.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH PELORIN_PC_TO_PREFIX /root/${pc_dir} /root)
  string(REGEX REPLACE "/$" "" PELORIN_PC_TO_PREFIX "${PELORIN_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pelorin.pc.in ${PROJECT_BINARY_DIR}/pelorin.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pelorin.pc DESTINATION ${pc_dir})
endfunction()
