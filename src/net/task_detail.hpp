// Pieces of the signed task-detail request (Client::task_get_detail in http_request.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/command.hpp"

namespace vt::net {

// Lower-case hex HMAC-SHA256 of `message` under `key` (its bytes as they are).
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// The signature of a request: the timestamp, method, path and body joined by line feeds.
std::string signing_message(std::string_view timestamp, std::string_view method,
                            std::string_view path, std::string_view body);
std::string hmac_sha256_hex(std::string_view key, std::string_view timestamp,
                            std::string_view method, std::string_view path, std::string_view body);

// The current Unix time in milliseconds, in decimal; "0" before 1970.
std::string now_millis();

// Why a task id cannot stand in the path (it would change which resource is addressed), or
// nothing for an id that can.
std::optional<std::string> task_id_refusal(std::string_view task_id);

// The path as it travels in the request line: bytes that cannot stand there percent-encoded.
std::string wire_path(std::string_view path);

// {"task_id": id} as compact JSON: the body that is signed (never sent).
std::string signed_body(std::string_view task_id);

// Reads an answer body as a TaskDetail (members in the record's field order, absent optional
// ones null); throws
// vt::record::DecodeError with the reader's text.
ordered_json read_task_detail(std::string_view body);

// What the signed request needs from the store and the device.
struct SigningInputs {
  std::string fingerprint;  // or "unknown"
  std::string sign_key;
  std::string session_token;
};

}  // namespace vt::net
