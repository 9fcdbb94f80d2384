# Points find_package(OpenSSL) at the libcrypto that scripts/setup/openssl-mingw.sh
# builds for the mingw-w64 target (docs/windows.md, "libcrypto"), or at OPENSSL_ROOT_DIR.
if(NOT OPENSSL_ROOT_DIR)
  string(REGEX MATCH "^[^-]+" prefgen_openssl_arch "${PREFGEN_MINGW_TRIPLE}")
  execute_process(
    COMMAND sh "${PROJECT_SOURCE_DIR}/scripts/setup/openssl-mingw.sh" "${prefgen_openssl_arch}"
    OUTPUT_VARIABLE prefgen_openssl_prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE prefgen_openssl_result)
  if(NOT prefgen_openssl_result EQUAL 0)
    message(FATAL_ERROR "Could not build libcrypto for ${PREFGEN_MINGW_TRIPLE}")
  endif()
  # A new source version or recipe lands in a new directory: forget what was
  # found in the old one. On Windows targets FindOpenSSL keeps the library
  # paths in LIB_EAY and SSL_EAY, which would otherwise pair the new headers
  # with the old library.
  if(NOT prefgen_openssl_prefix STREQUAL PREFGEN_OPENSSL_PREFIX)
    foreach(found IN ITEMS OPENSSL_INCLUDE_DIR OPENSSL_CRYPTO_LIBRARY OPENSSL_SSL_LIBRARY
                           LIB_EAY SSL_EAY LIB_EAY_DEBUG LIB_EAY_RELEASE SSL_EAY_DEBUG
                           SSL_EAY_RELEASE)
      unset(${found} CACHE)
    endforeach()
    set(PREFGEN_OPENSSL_PREFIX "${prefgen_openssl_prefix}" CACHE INTERNAL
        "Where the cross-built libcrypto was found")
  endif()
  set(OPENSSL_ROOT_DIR "${prefgen_openssl_prefix}")
endif()
# Searches are confined to the sysroot and the prefixes listed here.
list(APPEND CMAKE_FIND_ROOT_PATH "${OPENSSL_ROOT_DIR}")
