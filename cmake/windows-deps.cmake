# The libraries of the Windows build, as built by scripts/build-windows-deps.sh,
# under the target names the Linux build gets from find_package and pkg-config:
#
#   Boost::headers Boost::json Boost::url CURL::libcurl pugixml::pugixml fmt::fmt
#   libjpeg-turbo::turbojpeg PkgConfig::RE2 PkgConfig::UTF8PROC
#   GTest::gtest_main GTest::gmock
#
# SHA-1 comes from Windows itself (BCrypt, link `bcrypt`), so there is no
# OpenSSL::Crypto here. Every include folder is an imported target's, so the
# compiler sees it with -isystem and library warnings never break a -Werror
# build. Include this file after project(), with the mingw-w64 toolchain file.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  message(FATAL_ERROR "windows-deps.cmake is for the Windows cross build (the windows preset)")
endif()

set(_tovira_windeps_default "$ENV{TOVIRA_WINDEPS}")
if(NOT _tovira_windeps_default)
  set(_tovira_windeps_default "$ENV{HOME}/.cache/tovira/windows-deps")
endif()
set(TOVIRA_WINDEPS "${_tovira_windeps_default}" CACHE PATH
  "Folder of the Windows libraries built by scripts/build-windows-deps.sh")

set(_tovira_windeps_libraries boost re2 pugixml fmt utf8proc libjpeg-turbo googletest curl)
foreach(lib IN LISTS _tovira_windeps_libraries)
  if(NOT EXISTS "${TOVIRA_WINDEPS}/stamps/${lib}")
    message(FATAL_ERROR "The Windows libraries are not built in ${TOVIRA_WINDEPS} "
      "(no ${lib}): run scripts/build-windows-deps.sh")
  endif()
  # The toolchain file finds packages only under root paths.
  list(APPEND CMAKE_FIND_ROOT_PATH "${TOVIRA_WINDEPS}/${lib}")
endforeach()

# Static archives only: a lookup that picked an import library (libz.dll.a)
# would tie the executable to a DLL. (Set here: the platform files replace a
# toolchain file's value.)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

find_package(Threads REQUIRED)

# Debian's libz-mingw-w64-dev; curl's package asks for it.
find_package(ZLIB REQUIRED)

find_package(CURL CONFIG REQUIRED)
find_package(pugixml CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)

# A static-only build exports turbojpeg-static; the Linux name is turbojpeg.
find_package(libjpeg-turbo CONFIG REQUIRED)
add_library(libjpeg-turbo::turbojpeg ALIAS libjpeg-turbo::turbojpeg-static)

# On Linux these two come from pkg-config.
find_package(re2 CONFIG REQUIRED)
add_library(PkgConfig::RE2 ALIAS re2::re2)

add_library(PkgConfig::UTF8PROC STATIC IMPORTED)
set_target_properties(PkgConfig::UTF8PROC PROPERTIES
  IMPORTED_LOCATION "${TOVIRA_WINDEPS}/utf8proc/lib/libutf8proc.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TOVIRA_WINDEPS}/utf8proc/include"
  # Without it the header declares every function as imported from a DLL.
  INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

# Boost: the folder holds only a link to the system's boost/ headers. Asio needs
# Winsock in every program that uses it.
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TOVIRA_WINDEPS}/boost/include"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
foreach(component json url)
  add_library(Boost::${component} STATIC IMPORTED)
  set_target_properties(Boost::${component} PROPERTIES
    IMPORTED_LOCATION "${TOVIRA_WINDEPS}/boost/lib/libboost_${component}.a"
    INTERFACE_LINK_LIBRARIES Boost::headers)
endforeach()
