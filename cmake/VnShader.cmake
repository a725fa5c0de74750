# Build-time shader helper of the Direct3D stand-in: GLSL 4.50 -> VNSH.
#
# vn_vnsh_tool()
#   Defines the `vantle-vnsh` executable (once, in build/tools), whatever else is built.
# vn_vnsh_compile(OUTPUT out SOURCE src [STAGE vertex|pixel|geometry]
#                 [DEFINES A=1 B ...] [INCLUDES dir ...] [EMBED symbol])
#   Adds a rule producing `out`: the raw VNSH blob, or with EMBED a C++
#   source defining `const unsigned char symbol[]` and `symbol_size`.
# vn_vnsh_embed(TARGET target HEADER name.h SOURCES a.vert b.frag ...)
#   Compiles each source, embeds it as kVnsh_<name>_<ext> in `target` and
#   writes `name.h` declaring the symbols onto the target's include path.

set(VN_VNSH_TOOL_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/vnsh)

function(vn_vnsh_tool)
  if(TARGET vantle-vnsh)
    return()
  endif()
  find_program(VN_GLSLANG glslangValidator REQUIRED)
  add_executable(vantle-vnsh ${VN_VNSH_TOOL_DIR}/vnsh.cpp)
  target_include_directories(vantle-vnsh PRIVATE ${VN_VNSH_TOOL_DIR}/../../platform/d3d11/include)
  set_target_properties(vantle-vnsh PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
endfunction()

function(vn_vnsh_compile)
  cmake_parse_arguments(V "" "OUTPUT;SOURCE;STAGE;EMBED" "DEFINES;INCLUDES" ${ARGN})
  vn_vnsh_tool()
  set(args)
  if(V_STAGE)
    list(APPEND args --stage ${V_STAGE})
  endif()
  foreach(d ${V_DEFINES})
    list(APPEND args -D ${d})
  endforeach()
  foreach(i ${V_INCLUDES})
    list(APPEND args -I ${i})
  endforeach()
  if(V_EMBED)
    list(APPEND args --embed ${V_EMBED})
  endif()
  add_custom_command(OUTPUT ${V_OUTPUT}
    COMMAND vantle-vnsh --glslang ${VN_GLSLANG} ${args} -o ${V_OUTPUT} ${V_SOURCE}
    DEPENDS vantle-vnsh ${V_SOURCE}
    COMMENT "VNSH ${V_SOURCE}"
    VERBATIM)
endfunction()

function(vn_vnsh_embed)
  cmake_parse_arguments(V "" "TARGET;HEADER" "SOURCES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/vnsh_${V_TARGET})
  file(MAKE_DIRECTORY ${dir})
  set(declarations "// Generated: VNSH blobs embedded in ${V_TARGET}.\n#pragma once\n")
  foreach(src ${V_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(ext ${src} LAST_EXT)
    string(SUBSTRING ${ext} 1 -1 ext)
    string(MAKE_C_IDENTIFIER "kVnsh_${name}_${ext}" symbol)
    vn_vnsh_compile(OUTPUT ${dir}/${symbol}.cpp SOURCE ${src} EMBED ${symbol})
    target_sources(${V_TARGET} PRIVATE ${dir}/${symbol}.cpp)
    string(APPEND declarations "extern const unsigned char ${symbol}[];\nextern const unsigned int ${symbol}_size;\n")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/${V_HEADER} CONTENT "${declarations}")
  target_include_directories(${V_TARGET} PRIVATE ${dir})
endfunction()
