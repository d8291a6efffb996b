# SPDX-License-Identifier: BSD-3-Clause
# Fails when a source file of the tree does not name its licence at its head:
# its first line, or the line after a "#!" line, holds
# "SPDX-License-Identifier: BSD-3-Clause" in the file's own comment form.
# Source files are code, headers, CMake files and templates, scripts and
# linker version scripts, anywhere but in hidden folders (.ci/ aside) and
# build trees. Lists every file that lacks the line, then fails.
# Run as: cmake -DVOG_TREE=<top of the tree> -P this file

cmake_minimum_required(VERSION 3.16)

if(NOT VOG_TREE)
  message(FATAL_ERROR "VOG_TREE is not set")
endif()

set(source_patterns *.h *.cc *.c *.in *.cmake CMakeLists.txt *.sh *.py *.version)

# Every top-level folder except hidden ones (but .ci/) and build trees.
file(GLOB entries RELATIVE ${VOG_TREE} ${VOG_TREE}/* ${VOG_TREE}/.ci)
set(globs "")
foreach(pattern ${source_patterns})
  list(APPEND globs ${VOG_TREE}/${pattern})
endforeach()
file(GLOB sources RELATIVE ${VOG_TREE} ${globs})
foreach(entry ${entries})
  if(NOT IS_DIRECTORY ${VOG_TREE}/${entry} OR (entry MATCHES "^\\." AND NOT entry STREQUAL ".ci") OR
     EXISTS ${VOG_TREE}/${entry}/CMakeCache.txt)
    continue()
  endif()
  set(globs "")
  foreach(pattern ${source_patterns})
    list(APPEND globs ${VOG_TREE}/${entry}/${pattern})
  endforeach()
  file(GLOB_RECURSE folder_sources RELATIVE ${VOG_TREE} ${globs})
  list(APPEND sources ${folder_sources})
endforeach()
# CI's script has no extension.
if(EXISTS ${VOG_TREE}/.ci/run)
  list(APPEND sources .ci/run)
endif()
list(REMOVE_DUPLICATES sources)
list(SORT sources)

set(missing "")
set(missing_count 0)
foreach(source ${sources})
  file(STRINGS ${VOG_TREE}/${source} head LIMIT_COUNT 2)
  list(LENGTH head lines)
  set(licence_line "")
  if(lines GREATER 0)
    list(GET head 0 licence_line)
  endif()
  if(licence_line MATCHES "^#!" AND lines GREATER 1)
    list(GET head 1 licence_line)
  endif()
  if(NOT licence_line MATCHES "SPDX-License-Identifier: BSD-3-Clause")
    string(APPEND missing "${source}: no SPDX-License-Identifier: BSD-3-Clause line at its head\n")
    math(EXPR missing_count "${missing_count} + 1")
  endif()
endforeach()

list(LENGTH sources source_count)
if(missing_count GREATER 0)
  message(NOTICE "${missing}")
  message(FATAL_ERROR "Licence check: ${missing_count} of ${source_count} source files of "
                      "${VOG_TREE} lack the line")
endif()
message(STATUS "Licence check: all ${source_count} source files of ${VOG_TREE} name their licence")
