# The Windows build's third-party libraries are static (tools/windows-deps.sh):
# their pkg-config targets get the libraries and definitions a static link
# needs, and every program is linked statically into one .exe.
set(PLUMEO_MINGW_ZLIB /usr/x86_64-w64-mingw32/lib/libz.a)
set(ZLIB_LIBRARY ${PLUMEO_MINGW_ZLIB} CACHE FILEPATH "static zlib")
set_property(TARGET PkgConfig::PNG APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${PLUMEO_MINGW_ZLIB})
set_property(TARGET PkgConfig::HEIF APPEND PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::DE265)
set_property(TARGET PkgConfig::DE265 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBDE265_STATIC_BUILD)
set_property(TARGET PkgConfig::HEIF APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBHEIF_STATIC_BUILD LIBDE265_STATIC_BUILD)
set_property(TARGET PkgConfig::ZIP APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${PLUMEO_MINGW_ZLIB} bcrypt advapi32)
set_property(TARGET PkgConfig::ZIP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
set_property(TARGET PkgConfig::PCRE2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)
add_link_options(-static)
# The engine reads and writes UTF-8 paths through the file layer; wide
# Windows calls only.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS)  # localtime_r
