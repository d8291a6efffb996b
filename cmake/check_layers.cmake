# SPDX-License-Identifier: BSD-3-Clause
# Fails when an #include line goes against the layer table of
# cmake/vog_layers.cmake, when a folder with code has no row there, or when
# two source files of the tree share a file name.
# Run as: cmake -DVOG_TREE=<top of the tree> -P this file

cmake_minimum_required(VERSION 3.16)

if(NOT VOG_TREE)
  message(FATAL_ERROR "VOG_TREE is not set")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/vog_layers.cmake)

set(errors "")
set(checked_files 0)

# Test-side files of a folder may also use testing/.
set(test_file_regex "(_test\\.(cc|c)|_test_[A-Za-z0-9_]*\\.h|_fuzzer\\.cc)$")

# The folders to check: every top-level folder except hidden ones, build
# trees and the unlayered ones.
file(GLOB entries RELATIVE ${VOG_TREE} ${VOG_TREE}/*)
set(folders "")
foreach(entry ${entries})
  if(NOT IS_DIRECTORY ${VOG_TREE}/${entry} OR entry MATCHES "^\\." OR
     EXISTS ${VOG_TREE}/${entry}/CMakeCache.txt OR entry IN_LIST VOG_UNLAYERED_FOLDERS)
    continue()
  endif()
  list(APPEND folders ${entry})
endforeach()
# Include lines name the tree's folders, and public headers as vog/...
set(tree_folders ${folders} ${VOG_LAYERS} ${VOG_UNLAYERED_FOLDERS})

foreach(folder ${folders})
  file(GLOB_RECURSE sources RELATIVE ${VOG_TREE}
       ${VOG_TREE}/${folder}/*.h ${VOG_TREE}/${folder}/*.cc ${VOG_TREE}/${folder}/*.c)
  if(NOT sources)
    continue()
  endif()
  if(NOT folder IN_LIST VOG_LAYERS)
    string(APPEND errors "${folder}/: a folder with code but no row in cmake/vog_layers.cmake\n")
    continue()
  endif()
  set(allowed ${folder} ${VOG_LAYER_${folder}})
  foreach(source ${sources})
    math(EXPR checked_files "${checked_files} + 1")
    get_filename_component(name ${source} NAME)
    if(DEFINED first_of_${name})
      string(APPEND errors "${source}: same file name as ${first_of_${name}}\n")
    else()
      set(first_of_${name} ${source})
    endif()

    set(source_allowed ${allowed})
    if(name MATCHES "${test_file_regex}")
      list(APPEND source_allowed testing)
    endif()
    file(STRINGS ${VOG_TREE}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${includes})
      string(REGEX MATCH "#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]" m "${line}")
      set(quote "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      if(path MATCHES "^([^/]+)/")
        set(target_folder "${CMAKE_MATCH_1}")
      elseif(quote STREQUAL "\"")
        string(APPEND errors "${source}: includes \"${path}\"; write internal includes "
                             "from the top of the tree\n")
        continue()
      else()
        continue()  # a system header
      endif()
      if(target_folder STREQUAL "vog")
        continue()  # public headers serve everyone
      endif()
      if(NOT target_folder IN_LIST tree_folders)
        if(quote STREQUAL "\"")
          string(APPEND errors "${source}: includes \"${path}\", which is in no folder "
                               "of the tree\n")
        endif()
        continue()  # a dependency's header, such as <hwy/highway.h>
      endif()
      if(target_folder IN_LIST source_allowed OR "ANY" IN_LIST source_allowed)
        continue()
      endif()
      set(row ${source_allowed})
      list(REMOVE_ITEM row ${folder})
      if(row)
        string(REPLACE ";" ", " row "${row}")
        set(row "only on ${row}")
      else()
        set(row "on no other folder")
      endif()
      string(APPEND errors "${source}: includes ${path}, but ${folder}/ builds ${row} "
                           "(cmake/vog_layers.cmake)\n")
    endforeach()
  endforeach()
endforeach()

if(NOT errors STREQUAL "")
  # One line per problem, unwrapped, then the failure.
  message(NOTICE "${errors}")
  message(FATAL_ERROR "Layer check of ${VOG_TREE} failed")
endif()
message(STATUS "Layer check: ${checked_files} files of ${VOG_TREE} follow the table")
