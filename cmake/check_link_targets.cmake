# SPDX-License-Identifier: BSD-3-Clause
# vog_check_link_targets()
# Fails the configuration when a target of the project links a name of the
# project's own libraries (vog...) that no target of this configuration
# defines: the link line would otherwise take it for a system library and the
# build would fail only when it reaches that program (a benchmark linking a
# test helper that only test builds define, say). Called once every folder is
# configured, so that each option combination is checked by configuring it.
function(vog_check_link_targets)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(faults "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
      foreach(item ${links} ${interface_links})
        # Generator expressions and names of other projects are left alone.
        if(item MATCHES "^vog[a-z0-9_]*$" AND NOT TARGET ${item})
          list(APPEND faults "${target} links ${item}, which this configuration does not build")
        endif()
      endforeach()
    endforeach()
  endwhile()
  if(faults)
    list(REMOVE_DUPLICATES faults)
    string(REPLACE ";" "\n  " text "${faults}")
    message(FATAL_ERROR "Links to libraries of the project that are not targets:\n  ${text}")
  endif()
endfunction()
