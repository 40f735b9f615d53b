list(FILTER ENGINE_TESTS INCLUDE REGEX "/(paths|whole_file|base64)_test\\.cpp$")
