// The network thread: one libcurl multi handle driving every request in flight, with its
// connection cache shared by them (connections are reused per host). At most 64 requests are on
// the wire at once (and at most 64 connections open); further requests wait in order for one of
// them to end. A request's time limit runs from when it goes on the wire; one that waits more
// than 120 s for its turn fails unsent. An answer's body is read up to 64 MiB; a larger one
// fails. Started on first use, stopped when its Transfers object goes.
//
// Redirects are followed here, hop by hop, never by curl: each target is checked (http or https,
// host on the allow-list) before anything connects to it; at most 10 are followed; the
// Authorization header is dropped when the host or port changes; 301, 302 and 303 turn the
// request into a GET without a body.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/target.hpp"

namespace vt::net {

struct HeaderLine {
  std::string name;
  std::string value;
};

struct Exchange {
  std::string method;  // "GET", "PUT", "POST" or "DELETE"
  Target target;
  std::vector<HeaderLine> headers;  // sent in this order, none replacing another
  std::optional<std::string> body;
  std::chrono::milliseconds limit{30000};  // total, redirects included
  std::vector<std::string> allowed;        // allow-list for redirect targets
};

struct Answer {
  long status = 0;
  std::string body;  // raw bytes
  std::string url;   // the URL that answered
};

struct TransferFailure {
  bool after_head = false;  // the answer's status and headers had arrived
  std::string description;  // one line naming the URL; a time-out's contains "timeout"
  bool sent = true;         // the request may have reached the server (false only when it
                            // provably did not)
};

using TransferResult = std::variant<Answer, TransferFailure>;
using TransferDone = std::function<void(TransferResult)>;

// The limits of the network thread: the program's values unless a test chooses others.
struct WireLimits {
  std::size_t slots = 64;                        // requests on the wire at once
  std::chrono::milliseconds queue_wait{120000};  // the longest wait for a turn
  std::size_t answer_bytes = 64u << 20;          // the largest answer body read
};

class Transfers {
 public:
  explicit Transfers(WireLimits limits = {});
  ~Transfers();  // requests still in flight are abandoned
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // A client handle for one exchange (a finished one, reset, when one is kept); empty when curl
  // cannot make one.
  CurlEasy new_client();

  // Queues the exchange on the network thread with its client; `done` runs there once, with
  // the answer or the failure.
  void start(CurlEasy client, Exchange exchange, TransferDone done);

 private:
  class Engine;
  Engine& engine();

  WireLimits limits_;
  std::once_flag started_;
  std::unique_ptr<Engine> engine_;
};

// The request's one-line description for failures, as the client words it.
std::string send_error(const std::string& url, const std::string& detail);

// A failure's text with whether the request left: "…; the request was sent" or "…; the request
// was not sent" (a text that says so already stays as it is).
std::string noting_sent(std::string text, bool sent);

}  // namespace vt::net
