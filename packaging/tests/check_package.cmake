# Builds the Debian package from the build tree's program into WORK_DIR and
# checks what it holds: the program and its update helper and nothing else of
# the tree's executables, a valid desktop entry that starts it, its icons, and the
# declared dependencies.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<dir> -DAPP_ID=<id> -DVERSION=<x.y.z> -P check_package.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${code}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# A failed check reports and goes on, so one run shows every fault.
function(fault text)
  message(SEND_ERROR "${text}")
endfunction()

function(must_match value regex text)
  if(NOT value MATCHES "${regex}")
    fault("${text}")
  endif()
endfunction()

# gzip: the same package, packed in a fraction of xz's time.
run(${CMAKE_CPACK_COMMAND} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
    -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip)
file(GLOB packages ${WORK_DIR}/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${WORK_DIR}, found: ${packages}")
endif()
get_filename_component(name ${packages} NAME)
must_match("${name}" "^zelto-desk_${VERSION}_[a-z0-9]+\\.deb$" "unexpected package file name ${name}")

# The control fields.
run(dpkg-deb -f ${packages} Package Version Depends Recommends Maintainer Description)
set(control "${out}")
must_match("${control}" "Package: zelto-desk\n" "package name:\n${control}")
must_match("${control}" "Version: ${VERSION}\n" "package version:\n${control}")
must_match("${control}" "Maintainer: [^\n]+ <[^>@]+@[^>]+>" "maintainer:\n${control}")
string(REGEX MATCH "Depends: [^\n]*" depends "${control}")
message(STATUS "${depends}")
foreach(library libc6 libstdc\\+\\+6 libgtk-3-0 libwebkit2gtk-4\\.1-0 libcurl4 libsecret-1-0 libicu[0-9]+ libdeflate0
        libboost-url1\\.81\\.0 libssl3 xdg-utils ca-certificates)
  must_match("${depends}" "(: |, )${library}( |,|$)" "Depends lacks ${library}: ${depends}")
endforeach()
must_match("${control}" "Recommends: [^\n]*pkexec" "Recommends lacks pkexec:\n${control}")

# Exactly these files: no test programs, demo peers or benches.
run(dpkg-deb -c ${packages})
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(files)
foreach(line ${lines})
  if(NOT line MATCHES "^d")
    string(REGEX REPLACE ".* \\./" "" path "${line}")
    list(APPEND files ${path})
    if(path STREQUAL "usr/bin/zelto-desk" OR path STREQUAL "usr/libexec/zelto-desk/install-update")
      must_match("${line}" "^-rwxr-xr-x root/root" "${path} is not an executable owned by root: ${line}")
    endif()
  endif()
endforeach()
list(SORT files)
set(wanted usr/bin/zelto-desk usr/libexec/zelto-desk/install-update usr/share/applications/${APP_ID}.desktop
    usr/share/icons/hicolor/256x256/apps/${APP_ID}.png usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg)
list(SORT wanted)
if(NOT (files STREQUAL wanted))
  fault("the package holds\n  ${files}\ninstead of\n  ${wanted}")
endif()

# The desktop entry: valid, starting the packaged program with its icon, and
# naming the windows' class.
run(dpkg-deb -x ${packages} ${WORK_DIR}/root)
set(entry ${WORK_DIR}/root/usr/share/applications/${APP_ID}.desktop)
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${entry} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT (code EQUAL 0 AND out STREQUAL ""))
    fault("desktop-file-validate:\n${out}")
  endif()
else()
  message(STATUS "desktop-file-validate not found (desktop-file-utils): the entry's syntax is not checked")
endif()
file(READ ${entry} text)
foreach(field "Type=Application" "Exec=zelto-desk" "Icon=${APP_ID}" "Terminal=false" "StartupWMClass=${APP_ID}")
  must_match("${text}" "\n${field}\n" "the desktop entry lacks ${field}:\n${text}")
endforeach()
must_match("${text}" "\nName=[^\n]+" "the desktop entry has no Name")
must_match("${text}" "\nCategories=[^\n]+;\n" "the desktop entry has no Categories")
if(NOT (EXISTS ${WORK_DIR}/root/usr/bin/zelto-desk))
  fault("Exec names no program of the package")
endif()
file(READ ${WORK_DIR}/root/usr/share/icons/hicolor/256x256/apps/${APP_ID}.png png LIMIT 24 HEX)
# The PNG signature and an IHDR of 256 x 256.
must_match("${png}" "^89504e470d0a1a0a0000000d4948445200000100" "the PNG icon is not a 256 pixel PNG: ${png}")

file(REMOVE_RECURSE ${WORK_DIR})
