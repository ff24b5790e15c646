// The http_request proxy command and the signed task-detail request.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/command.hpp"
#include "base/installation.hpp"
#include "net/task_detail.hpp"
#include "net/transfer.hpp"
#include "secrets/secret_store.hpp"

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

// The time limits of the requests and the network thread's limits: the program's values unless
// a test chooses others.
struct ClientLimits {
  std::chrono::milliseconds request_time{30000};  // an http_request, redirects included
  std::chrono::milliseconds detail_time{10000};   // a task_get_detail
  WireLimits wire;
};

// The requests of one installation: its allow-list and backend, the credentials in its store,
// on a network thread of its own (started on first use).
class Client {
 public:
  Client(std::shared_ptr<const installation::Settings> settings,
         std::shared_ptr<secrets::Store> store, ClientLimits limits = {});

  // Sends the request; `done` receives the JSON text of the result as a JSON string, or the
  // message. Returns at once; many requests may be in flight. `done` runs on the network
  // thread, or on the calling thread when the request is refused before anything is sent.
  void http_request(HttpRequestArgs args, Completion done);

  // GET /api/client/tasks/{task_id}, signed; `done` receives the TaskDetail object or the
  // message.
  void task_get_detail(std::string task_id, Completion done);

  // Steps after the credentials: sign with `timestamp`, send to `base_url` + path, read the
  // answer.
  void send_task_detail(const std::string& task_id, const SigningInputs& inputs,
                        const std::string& base_url, const std::string& timestamp, Completion done);

  // The limits its requests run with.
  const ClientLimits& limits() const { return limits_; }

  // The allow-list: the installation's entries 1 to 6, then "localhost" and "127.0.0.1".
  std::vector<std::string> allowed_hosts() const;

  // $BACKEND_URL exactly as given when it is set and valid UTF-8, else the installation's
  // "backend_url"; nothing when neither is there.
  std::optional<std::string> backend_url() const;

 private:
  std::shared_ptr<const installation::Settings> settings_;
  std::shared_ptr<secrets::Store> store_;
  ClientLimits limits_;
  std::unique_ptr<Transfers> transfers_;
};

}  // namespace vt::net
