# qz_plugin_library(<folder> [USES <folder>...]): the plug-in folder <folder> as the object
# library pdfa_<folder>, over the .cpp files of that folder.
#
# Each plug-in folder sees only itself, host/, platform/ and the folders it names after USES:
# its include path holds one generated directory per such folder, each containing nothing but a
# link to that folder, so `#include "<other>/X.h"` of a folder it does not name fails to compile
# (the source root itself is never on a plug-in library's include path).  Uses are not passed
# on: a folder that includes the headers of another names it itself.
set(QZ_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)

# The include directory that exposes the one folder <folder> of the source tree as <folder>/.
function(qz_include_root folder out)
  set(root ${QZ_INCLUDE_ROOTS}/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

set(QZ_PLUGIN_LIBRARIES "")

function(qz_plugin_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "USES")
  set(target pdfa_${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  add_library(${target} OBJECT ${sources})
  qz_include_root(${folder} own)
  target_include_directories(${target} PRIVATE ${own})
  foreach(used ${L_USES})
    qz_include_root(${used} root)
    target_include_directories(${target} PRIVATE ${root})
  endforeach()
  target_link_libraries(${target} PRIVATE qz_host PkgConfig::FREETYPE PkgConfig::EXEMPI)
  # Only QZKN_GetPlugin leaves the module; -Werror under g++ keeps the plug-in warning-free.
  target_compile_options(${target} PRIVATE -fvisibility=hidden
    $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Werror>)
  set_property(GLOBAL APPEND PROPERTY QZ_PLUGIN_LIBRARIES ${target})
  set_property(GLOBAL APPEND PROPERTY QZ_PLUGIN_USES "${folder}:${L_USES}")
endfunction()
