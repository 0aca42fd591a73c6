# Installs the build tree BUILD_DIR into the scratch prefix PREFIX, then checks
# that each file a desktop needs is where the XDG specifications look for it, and
# that the files are valid when the validators are at hand.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=bin -DDATADIR=share -P check_install.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(failures)
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

set(bin ${PREFIX}/${BINDIR})
set(share ${PREFIX}/${DATADIR})
set(hicolor ${share}/icons/hicolor)
set(desktop ${share}/applications/branchpad.desktop)
set(mime ${share}/mime/packages/branchpad.xml)
set(svg ${hicolor}/scalable/apps/branchpad.svg)
foreach(file ${bin}/branchpad ${bin}/bpn ${share}/branchpad/Branchpad.html ${desktop} ${mime}
             ${svg})
  if(NOT EXISTS ${file})
    fail("missing ${file}")
  endif()
endforeach()

# The installed programs run from where they landed.
execute_process(COMMAND ${bin}/bpn --version RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "Branchpad")
  fail("installed bpn --version: ${status} ${output}")
endif()
execute_process(COMMAND ${bin}/branchpad --version RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "Branchpad")
  fail("installed branchpad --version: ${status} ${output}")
endif()

# Each PNG is a PNG of its nominal size: width and height are the big-endian
# words at bytes 16 and 20.
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${hicolor}/${size}x${size}/apps/branchpad.png)
  if(NOT EXISTS ${png})
    fail("missing ${png}")
    continue()
  endif()
  file(READ ${png} signature LIMIT 8 HEX)
  file(READ ${png} dimensions OFFSET 16 LIMIT 8 HEX)
  math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${expected}" 2 -1 expected)
  string(LENGTH "${expected}" length)
  math(EXPR pad "8 - ${length}")
  string(REPEAT "0" ${pad} zeros)
  set(word "${zeros}${expected}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT dimensions STREQUAL "${word}${word}")
    fail("${png} is not a ${size}x${size} PNG (${signature} ${dimensions})")
  endif()
endforeach()

if(EXISTS ${desktop})
  file(STRINGS ${desktop} lines)
  foreach(expected "Exec=branchpad %f" "Icon=branchpad" "Type=Application"
                   "MimeType=application/x-branchpad-notebook;")
    if(NOT expected IN_LIST lines)
      fail("${desktop} lacks the line ${expected}")
    endif()
  endforeach()
  find_program(desktop_file_validate desktop-file-validate)
  if(desktop_file_validate)
    execute_process(COMMAND ${desktop_file_validate} ${desktop} RESULT_VARIABLE status
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0 OR output MATCHES "error")
      fail("desktop-file-validate: ${output}")
    endif()
  else()
    message(STATUS "desktop-file-validate not found: the entry is not validated")
  endif()
endif()

find_program(xmllint xmllint)
if(xmllint)
  foreach(file ${mime} ${svg})
    execute_process(COMMAND ${xmllint} --noout ${file} RESULT_VARIABLE status
                    ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      fail("xmllint ${file}: ${output}")
    endif()
  endforeach()
else()
  message(STATUS "xmllint not found: the XML files are not validated")
endif()

# The MIME database built from the installed package maps *.bpn to the type.
find_program(update_mime_database update-mime-database)
if(update_mime_database AND EXISTS ${mime})
  execute_process(COMMAND ${update_mime_database} ${share}/mime RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(globs ${share}/mime/globs2)
  if(NOT status EQUAL 0 OR NOT EXISTS ${globs})
    fail("update-mime-database: ${status} ${output}")
  else()
    file(STRINGS ${globs} entries REGEX "application/x-branchpad-notebook:\\*\\.bpn$")
    if(NOT entries)
      fail("${globs} does not map *.bpn to application/x-branchpad-notebook")
    endif()
  endif()
else()
  message(STATUS "update-mime-database not found: the type is not compiled")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "installed into ${PREFIX}: every desktop file in place")
