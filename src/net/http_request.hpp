// The http_request proxy command and the signed task-detail request.
#pragma once

#include <optional>
#include <string>

#include "base/command.hpp"

namespace vt::net {

struct HttpRequestArgs {
  std::string url;
  std::optional<std::string> method;
  std::optional<json> headers;  // any value but null; only an object adds headers
  std::optional<json> body;     // any JSON value
  std::string api_key;          // member "apiKey"
};

// "Bearer " followed by the key.
std::string bearer_value(const std::string& key);

// Decodes the record (object or array form); throws vt::record::DecodeError with the detail.
HttpRequestArgs decode_http_request_args(const json& value);

// Sends the request; `done` receives the JSON text of the result as a JSON string, or the
// message. Returns at once; many requests may be in flight. `done` runs on the network thread,
// or on the calling thread when the request is refused before anything is sent.
void http_request(HttpRequestArgs args, Completion done);

// GET /api/client/tasks/{task_id}, signed; `done` receives the TaskDetail object or the message.
void task_get_detail(std::string task_id, Completion done);

}  // namespace vt::net
