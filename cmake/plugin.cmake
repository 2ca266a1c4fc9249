# tamberlyn_add_plugin(<target> CLASS <class name> SOURCES <files...> [LINK <object library>...] [TOOLKIT] [TEST])
# Builds a plug-in as <class name>.so in the plug-in folder (the test-plug-in
# folder with TEST). A plug-in links nothing but the toolkit when asked: the
# host contract's symbols are resolved against the host that loads it. It sees
# only the contract's headers, the toolkit's when asked, and those of the
# object libraries it links.
function(tamberlyn_add_plugin target)
  cmake_parse_arguments(PLUGIN "TOOLKIT;TEST" "CLASS" "SOURCES;LINK" ${ARGN})
  add_library(${target} MODULE ${PLUGIN_SOURCES})
  target_link_libraries(${target} PRIVATE tamberlyn_contract ${PLUGIN_LINK})
  if(PLUGIN_TEST)
    set(dir ${TAMBERLYN_TEST_PLUGIN_DIR})
    add_dependencies(tamberlyn_test_plugins ${target})
  else()
    set(dir ${TAMBERLYN_PLUGIN_DIR})
    add_dependencies(tamberlyn_plugins ${target})
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME "${PLUGIN_CLASS}"
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden)
  if(PLUGIN_TOOLKIT)
    target_link_libraries(${target} PRIVATE tamberlyn_toolkit)
  endif()
endfunction()

# Aggregates that executables depending on plug-ins at run time wait for.
add_custom_target(tamberlyn_plugins)
add_custom_target(tamberlyn_test_plugins)
