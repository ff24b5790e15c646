// Placeholder until the proxy lands.
#include "net/http_request.hpp"

#include "app/record.hpp"

namespace vt::net {
HttpRequestArgs decode_http_request_args(const json&) {
  throw record::DecodeError("http_request not available");
}
void http_request(HttpRequestArgs, Completion done) {
  done(Outcome::failure("http_request not available"));
}
void task_get_detail(std::string, Completion done) {
  done(Outcome::failure("task_get_detail not available"));
}
}  // namespace vt::net
