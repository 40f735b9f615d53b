# The engine tests that run on Windows (under wine64 here). The others
# still reach for POSIX (fork, pipes, symbolic links, permission bits,
# setenv, address-space limits), for Debian's command-line tools (ExifTool,
# djpeg), or for a HEIF encoder, which the decode-only Windows libheif lacks.
list(FILTER ENGINE_TESTS INCLUDE REGEX
  "/(base64|codec_image_decode|codec_jpeg_decode|image_orient|codec_png|image_raster|compress|compress_concurrency|files_windows|jpegenc_aq|jpegenc_concurrency|jpegenc_islow|jpegenc_kernels|pixel_budget|quality_search|records|segments|ssim|types|utf8|watermark|whole_file)_test\\.cpp$")
