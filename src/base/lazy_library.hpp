// A shared library opened on its first use rather than when the program starts.
//
// libcurl and OpenSSL's libcrypto (with libcurl's own TLS, LDAP, SSH and RTMP libraries) are not
// needed to open the window, yet loading and relocating them at start took a tenth of the time to
// main(). The program is therefore not linked against them: src/net/curl_symbols.cpp and
// src/secrets/openssl_symbols.cpp define each function of theirs the program calls, and each such
// function finds the library's own on its first call, through a LazyLibrary. The Debian package
// names their packages itself (cmake/packaging.cmake), since its library dependencies are read from
// what the program is linked against.
#pragma once

#include <mutex>

namespace vt {

class LazyLibrary {
 public:
  explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of the library's function `name`, opening the library on the first call; safe
  // from any thread. A library or function that cannot be found ends the program, naming it: the
  // installation is broken, and nothing the program does could go on without it.
  void* symbol(const char* name);

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

}  // namespace vt

// Defines `ret name params` (a library function the program calls, as its header declares it) to
// call the library's own through `library` (a LazyLibrary&), looked up once.
#define VT_LAZY_FUNCTION(library, ret, name, params, args)                               \
  ret name params {                                                                      \
    static const auto real = reinterpret_cast<decltype(&name)>((library).symbol(#name)); \
    return real args;                                                                    \
  }
