# cpp-httplib as the system built it. The shared library was compiled with
# some of the library's optional features (TLS, gzip, brotli), and each one
# changes the layout of its classes: code that includes httplib.h without the
# same definitions sees other classes than the library it calls into, and
# the two corrupt each other's memory. The definitions therefore come from
# the library's own pkg-config file, and configuring stops when that file
# lacks one the project relies on or when the library disagrees with it.

find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

set(kavro_httplib_features
  CPPHTTPLIB_OPENSSL_SUPPORT
  CPPHTTPLIB_ZLIB_SUPPORT
  CPPHTTPLIB_BROTLI_SUPPORT)
foreach(feature IN LISTS kavro_httplib_features)
  if(NOT "-D${feature}" IN_LIST HTTPLIB_CFLAGS_OTHER)
    message(FATAL_ERROR
      "cpp-httplib ${HTTPLIB_VERSION}: its pkg-config flags (${HTTPLIB_CFLAGS_OTHER}) lack "
      "-D${feature}; this project needs the library built with that feature.")
  endif()
endforeach()

# Each feature, as seen through the flags, must also be in the shared
# library: a class or member that only exists with the feature is declared
# by the header only with the definition and is defined in the library only
# when it was built with it. Any difference fails to compile or to link.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_LIBRARIES PkgConfig::HTTPLIB)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([=[
#include <httplib.h>
#if !defined(CPPHTTPLIB_OPENSSL_SUPPORT) || !defined(CPPHTTPLIB_ZLIB_SUPPORT)
#error "the definitions of the library's features are not in effect"
#endif
#if !defined(CPPHTTPLIB_BROTLI_SUPPORT)
#error "the definitions of the library's features are not in effect"
#endif
int main() {
    httplib::Client client("http://127.0.0.1:1");
    client.enable_server_certificate_verification(false); // TLS
    httplib::detail::gzip_compressor gzip;                // zlib
    httplib::detail::brotli_compressor brotli;            // brotli
    return client.is_valid() ? 0 : 1;
}
]=] KAVRO_HTTPLIB_FEATURES_AGREE)
cmake_pop_check_state()
if(NOT KAVRO_HTTPLIB_FEATURES_AGREE)
  message(FATAL_ERROR
    "cpp-httplib ${HTTPLIB_VERSION}: the header with the flags of its pkg-config file "
    "(${HTTPLIB_CFLAGS_OTHER}) does not match the shared library (${HTTPLIB_LINK_LIBRARIES}); "
    "see CMakeFiles/CMakeError.log.")
endif()
