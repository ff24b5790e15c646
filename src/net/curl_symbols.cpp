// The libcurl functions the program calls, each calling libcurl's own, which is loaded on the
// first of them (see base/lazy_library.hpp).
#include <curl/curl.h>

#include <cstdarg>

#include "base/lazy_library.hpp"

namespace {

// One object serves every wrapper below, so all the symbols are looked up in the same library.
vt::LazyLibrary libcurl("libcurl.so.4");

// The value after an option, read as the type the option's number says it has (as libcurl
// itself reads it), and passed on as that type.
template <typename Handle, typename Option, typename Real>
auto forward_option(Real real, Handle* handle, Option option, va_list values) {
  // The integer division drops the option's own number and leaves the base of its type.
  // CURLOPT_URL is 10002, and 10002 / 10000 * 10000 gives 10000, the object pointer type, which is
  // handled by the default case.
  const int kind = static_cast<int>(option) / 10000 * 10000;
  // A variadic argument must be read as the type the caller passed, or the behaviour is undefined;
  // a curl_off_t can be wider than a long. Each branch returns what `real` returns, so `auto` has
  // a single type to deduce.
  switch (kind) {
    case CURLOPTTYPE_LONG:
      return real(handle, option, va_arg(values, long));
    case CURLOPTTYPE_FUNCTIONPOINT:
      return real(handle, option, va_arg(values, void (*)()));
    case CURLOPTTYPE_OFF_T:
      return real(handle, option, va_arg(values, curl_off_t));
    default:  // objects, strings, lists, callbacks' data, blobs
      return real(handle, option, va_arg(values, void*));
  }
}

}  // namespace

extern "C" {

// curl_easy_setopt and curl_multi_setopt: the option's value passed on as its type.
#define VT_CURL_SETOPT(code_type, name, handle_type, option_type)                      \
  code_type(name)(handle_type * handle, option_type option, ...) {                     \
    static const auto real = reinterpret_cast<decltype(&name)>(libcurl.symbol(#name)); \
    va_list values;                                                                    \
    va_start(values, option);                                                          \
    const code_type code = forward_option(real, handle, option, values);               \
    va_end(values);                                                                    \
    return code;                                                                       \
  }

// The parentheses around the name in the macro keep a function-like macro of the same name in
// curl's headers from expanding there. `real` is a static local, so the symbol is looked up on the
// first call and reused afterwards. The result is kept in `code` because va_end has to run before
// the return.
VT_CURL_SETOPT(CURLcode, curl_easy_setopt, CURL, CURLoption)
VT_CURL_SETOPT(CURLMcode, curl_multi_setopt, CURLM, CURLMoption)

// Every information is written through a pointer, whatever its type.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  // This has its own definition because the argument after `info` is variadic, which a fixed
  // parameter list cannot express.
  static const auto real =
      reinterpret_cast<decltype(&curl_easy_getinfo)>(libcurl.symbol("curl_easy_getinfo"));
  va_list values;
  va_start(values, info);
  // Only the address is passed on. libcurl works out from `info` what to write there, so no switch
  // over types is needed as in forward_option.
  void* out = va_arg(values, void*);
  va_end(values);
  return real(curl, info, out);
}

// Each entry gives the library, the return type, the name, the parameters and then the arguments
// to pass on. The last two lists must name the same values in the same order. A further libcurl
// function with fixed parameters needs its own entry here to be loaded this way.
VT_LAZY_FUNCTION(libcurl, CURLcode, curl_global_init, (long flags), (flags))
VT_LAZY_FUNCTION(libcurl, CURL*, curl_easy_init, (void), ())
VT_LAZY_FUNCTION(libcurl, CURLcode, curl_easy_perform, (CURL * curl), (curl))
VT_LAZY_FUNCTION(libcurl, void, curl_easy_cleanup, (CURL * curl), (curl))
VT_LAZY_FUNCTION(libcurl, void, curl_easy_reset, (CURL * curl), (curl))
VT_LAZY_FUNCTION(libcurl, const char*, curl_easy_strerror, (CURLcode code), (code))
VT_LAZY_FUNCTION(libcurl, void, curl_free, (void* p), (p))
VT_LAZY_FUNCTION(libcurl, CURLM*, curl_multi_init, (void), ())
VT_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
VT_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* curl),
                 (multi, curl))
VT_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* curl),
                 (multi, curl))
VT_LAZY_FUNCTION(libcurl, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))
VT_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_socket_action,
                 (CURLM * multi, curl_socket_t s, int events, int* running),
                 (multi, s, events, running))
VT_LAZY_FUNCTION(libcurl, curl_slist*, curl_slist_append, (curl_slist * list, const char* data),
                 (list, data))
VT_LAZY_FUNCTION(libcurl, void, curl_slist_free_all, (curl_slist * list), (list))
VT_LAZY_FUNCTION(libcurl, CURLU*, curl_url, (void), ())
VT_LAZY_FUNCTION(libcurl, CURLU*, curl_url_dup, (CURLU * in), (in))
VT_LAZY_FUNCTION(libcurl, void, curl_url_cleanup, (CURLU * url), (url))
VT_LAZY_FUNCTION(libcurl, CURLUcode, curl_url_get,
                 (CURLU * url, CURLUPart what, char** part, unsigned int flags),
                 (url, what, part, flags))
VT_LAZY_FUNCTION(libcurl, CURLUcode, curl_url_set,
                 (CURLU * url, CURLUPart what, const char* part, unsigned int flags),
                 (url, what, part, flags))

}  // extern "C"
