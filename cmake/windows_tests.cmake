# The engine tests that run on Windows (under wine64 here). The others
# still reach for POSIX (fork, pipes, symbolic links, permission bits,
# setenv, address-space limits), for Debian's command-line tools (ExifTool,
# djpeg), or for a HEIF encoder, which the decode-only Windows libheif lacks.
list(FILTER ENGINE_TESTS INCLUDE REGEX
  "/(base64|codec_image_decode|codec_jpeg_decode|image_orient|codec_png|image_raster|compress|compress_concurrency|files_windows|jpegenc_aq|jpegenc_concurrency|jpegenc_islow|jpegenc_kernels|pixel_budget|quality_search|records|reliability_overwrite|segments|ssim|types|utf8|watermark|whole_file)_test\\.cpp$")

# A small HEIC for the tests that need one, made by the build machine's own
# tools: the Windows libheif decodes only.
find_program(PLUMEO_CONVERT convert REQUIRED)
find_program(PLUMEO_HEIF_ENC heif-enc REQUIRED)
set(PLUMEO_SMALL_HEIC ${CMAKE_BINARY_DIR}/fixtures/small.heic)
add_custom_command(OUTPUT ${PLUMEO_SMALL_HEIC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fixtures
  COMMAND ${PLUMEO_CONVERT} ${PLUMEO_FIXTURES_DIR}/photos/Aqua.jpg -resize 64x48 ${CMAKE_BINARY_DIR}/fixtures/small.png
  COMMAND ${PLUMEO_HEIF_ENC} -q 60 ${CMAKE_BINARY_DIR}/fixtures/small.png -o ${PLUMEO_SMALL_HEIC}
  COMMENT "Making a small HEIC for the Windows tests" VERBATIM)
add_custom_target(windows_test_heic DEPENDS ${PLUMEO_SMALL_HEIC})
