# A program that touches system places is linked twice from one object library: NAME with the
# conformance layout (build/bin/, for the throwaway root and the tests) and NAME_debian with the
# debian layout (build/bin/debian/, same file name, for the package).
function(velmora_add_profiled_executable name output_name objects)
  add_executable(${name})
  add_executable(${name}_debian)
  foreach(target ${name} ${name}_debian)
    target_link_libraries(${target} PRIVATE ${objects})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name})
  endforeach()
  set_target_properties(${name}_debian PROPERTIES VELMORA_PROFILE debian
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/debian)
endfunction()

# Where the package puts the daemon, below its /usr prefix.
include(GNUInstallDirs)
set(VELMORA_DAEMON_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/velmora)
