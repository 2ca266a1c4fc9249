# Include boundaries. Every room of the tree is reached through a view: a
# folder of the build tree holding links to just the headers that room lets
# others include, under their paths from the top of the source tree (so an
# include reads the same everywhere: "toolkit/real_fft.h"). A target sees its
# own room's private view and the public views of what it links; an include
# of anything else fails to compile ("No such file or directory").
#
# tamberlyn_view(<view> <header>...)
#   Makes the view folder for the given headers (paths from the top of the
#   source tree, globs allowed) and returns its path in <view>_DIR.
function(tamberlyn_view view)
  set(dir ${CMAKE_BINARY_DIR}/views/${view})
  file(REMOVE_RECURSE ${dir})
  foreach(pattern ${ARGN})
    file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${pattern})
    if(NOT headers)
      message(FATAL_ERROR "view ${view}: no header matches ${pattern}")
    endif()
    foreach(header ${headers})
      get_filename_component(folder ${dir}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${dir}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  set(${view}_DIR ${dir} PARENT_SCOPE)
endfunction()

# tamberlyn_room(<target> PRIVATE <header>... [PUBLIC <header>...])
#   Gives <target> the private view of its own headers and, to whatever links
#   it, the public view (by default the same headers). The private view's
#   folder is kept in the target's property TAMBERLYN_PRIVATE_VIEW, for the
#   room's own unit tests.
function(tamberlyn_room target)
  cmake_parse_arguments(ROOM "" "" "PRIVATE;PUBLIC" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(NOT ROOM_PUBLIC)
    set(ROOM_PUBLIC ${ROOM_PRIVATE})
  endif()
  tamberlyn_view(${target}_public ${ROOM_PUBLIC})
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${${target}_public_DIR})
    return()
  endif()
  tamberlyn_view(${target}_private ${ROOM_PRIVATE})
  target_include_directories(${target} PRIVATE ${${target}_private_DIR} INTERFACE ${${target}_public_DIR})
  set_target_properties(${target} PROPERTIES TAMBERLYN_PRIVATE_VIEW ${${target}_private_DIR})
endfunction()
