# The maker's keys: the OpenSSH public keys whose signatures zarnflash and the page take as the
# maker's. A product's build names its key files (`ssh-keygen -t ed25519` makes them); without
# any (a developer's build) nothing is signed to check and every image goes as it is. Each line
# is checked here, so that a build never carries a key it cannot use.
set(ZARN_TRUSTED_KEYS "" CACHE STRING
    "OpenSSH public key files (.pub, ssh-ed25519; ';' between several) of the maker's keys")
set(ZARN_SIGNATURE_NAMESPACE "zarn-image" CACHE STRING
    "The namespace the maker signs images for (ssh-keygen -Y sign -n NAMESPACE)")
if(NOT ZARN_SIGNATURE_NAMESPACE MATCHES "^[A-Za-z0-9@._+-]+$")
  message(FATAL_ERROR "ZARN_SIGNATURE_NAMESPACE: '${ZARN_SIGNATURE_NAMESPACE}' is no namespace "
                      "ssh-keygen takes plainly: letters, digits and @ . _ + - only")
endif()

# The key lines of `files` (empty lines and '#' comments skipped) into `out`; a line that is no
# ssh-ed25519 key stops the configuration, naming its file and line.
function(zarn_trusted_key_lines out)
  set(lines "")
  foreach(file IN LISTS ARGN)
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${PROJECT_SOURCE_DIR}/${file}")
    endif()
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "ZARN_TRUSTED_KEYS: ${file} is no file (give the maker's .pub files)")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    file(STRINGS "${file}" content)
    set(number 0)
    set(found 0)
    foreach(line IN LISTS content)
      math(EXPR number "${number} + 1")
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      # An Ed25519 key blob is 51 bytes: 68 base64 characters, its first 25 the type's.
      if(NOT line MATCHES "^ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI[A-Za-z0-9+/]+( [^\"\\\\]*)?$"
         OR NOT line MATCHES "^ssh-ed25519 [^ ]+( |$)")
        message(FATAL_ERROR "ZARN_TRUSTED_KEYS: ${file}, line ${number}: not an OpenSSH "
                            "ssh-ed25519 public key line (\"ssh-ed25519 BASE64 comment\", the "
                            "comment without quotes or backslashes): ${line}")
      endif()
      string(REGEX MATCH "^ssh-ed25519 ([^ ]+)" blob "${line}")
      string(LENGTH "${CMAKE_MATCH_1}" length)
      if(NOT length EQUAL 68)
        message(FATAL_ERROR "ZARN_TRUSTED_KEYS: ${file}, line ${number}: its key is ${length} "
                            "base64 characters, where an ssh-ed25519 key has 68: ${line}")
      endif()
      list(APPEND lines "${line}")
      math(EXPR found "${found} + 1")
    endforeach()
    if(found EQUAL 0)
      message(FATAL_ERROR "ZARN_TRUSTED_KEYS: ${file} holds no key")
    endif()
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# `lines` as the elements of an array of string literals, in C++ and JavaScript alike.
function(zarn_key_literals out)
  set(text "")
  foreach(line IN LISTS ARGN)
    string(APPEND text "\"${line}\", ")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes `content` to `output` as it is (no variable in it is replaced: a key's comment may hold
# an '@'), touching the file only when it changes.
function(zarn_write_if_changed output content)
  file(WRITE "${output}.new" "${content}")
  configure_file("${output}.new" "${output}" COPYONLY)
endfunction()

# Writes a C++ source with the key lines and the namespace, which a program links.
function(zarn_trusted_keys_source output)
  zarn_key_literals(literals ${ARGN})
  zarn_write_if_changed("${output}"
"// Made by the build (cmake/trusted_keys.cmake): the maker's keys and namespace.
#include \"tools/zarnflash/image_signature.h\"

const char* const kBuiltInKeyLines[] = {${literals}nullptr};
const char kSignatureNamespace[] = \"${ZARN_SIGNATURE_NAMESPACE}\";
")
endfunction()

# Writes the page's script with the same: ZARN_TRUSTED_KEYS and ZARN_SIGNATURE_NAMESPACE.
function(zarn_trusted_keys_script output)
  zarn_key_literals(literals ${ARGN})
  zarn_write_if_changed("${output}"
"// Made by the build (cmake/trusted_keys.cmake): the maker's keys (OpenSSH .pub lines) whose
// signatures the page takes, and the namespace they sign images for. No key: a developer's
// build, which checks nothing.
const ZARN_TRUSTED_KEYS = [${literals}];
const ZARN_SIGNATURE_NAMESPACE = \"${ZARN_SIGNATURE_NAMESPACE}\";
")
endfunction()

zarn_trusted_key_lines(ZARN_TRUSTED_KEY_LINES ${ZARN_TRUSTED_KEYS})
