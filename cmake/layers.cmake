# Each folder of src/ is one library, a layer that names the layers below it; src/platform is cut
# further by concern (src/platform/fs, src/platform/net, ...), each concern a library of its own
# over the shared part at src/platform itself. A library sees only its own headers and those of the
# libraries it links: its include folder holds, under the folder's path in src/, a link to each
# header of that folder and to nothing else (no sub-folder). So an include that points up, or
# sideways into a concern the library does not name, does not build.
#
#   bc_layer(NAME SOURCES a.cpp ... [WINDOWS a_win.cpp ...] [NATIVE a_native.cpp ...] DEPENDS below ...)
function(bc_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "SOURCES;WINDOWS;NATIVE;DEPENDS")
  set(sources ${L_SOURCES})
  if(WIN32)
    list(APPEND sources ${L_WINDOWS})
  else()
    list(APPEND sources ${L_NATIVE})
  endif()
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(bc_${name} STATIC ${sources})

  set(include_root ${PROJECT_BINARY_DIR}/layers/${name})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(include_dir ${include_root}/${folder})
  # A build folder from before the cut held one link to the whole source folder here: drop that
  # link (never what it points to) before laying links inside.
  if(IS_SYMLINK ${include_dir})
    file(REMOVE ${include_dir})
  endif()
  file(MAKE_DIRECTORY ${include_dir})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  foreach(header ${headers})
    if(NOT IS_SYMLINK ${include_dir}/${header})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${include_dir}/${header} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(bc_${name} PUBLIC ${include_root})

  list(TRANSFORM L_DEPENDS PREPEND bc_)
  target_link_libraries(bc_${name} PUBLIC ${L_DEPENDS} bc_deps)
endfunction()
