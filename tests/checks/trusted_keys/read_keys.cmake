# Reads the key files KEYS (';' between them) as a configuration of the tree does, and prints
# each key line it takes: cmake -DKEYS=a.pub -P read_keys.cmake.
get_filename_component(PROJECT_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
include(${PROJECT_SOURCE_DIR}/cmake/trusted_keys.cmake)
zarn_trusted_key_lines(lines ${KEYS})
foreach(line IN LISTS lines)
  message("key: ${line}")
endforeach()
