// Shared vocabulary of the application's own commands.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace vt {

using json = nlohmann::json;
// A command's result keeps the order of its members as the command built it.
using ordered_json = nlohmann::ordered_json;

// The one failure a command reports: a human-readable message that rejects the page's call
// as a plain string. Argument errors, store errors and proxy errors all travel as this.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

// Result of an asynchronous operation, handed to its completion callback.
struct Outcome {
  bool ok = false;
  ordered_json value;  // the success value (ok == true)
  std::string error;   // the message text (ok == false)

  static Outcome success(ordered_json v) { return Outcome{true, std::move(v), {}}; }
  static Outcome failure(std::string message) {
    return Outcome{false, nullptr, std::move(message)};
  }
};

using Completion = std::function<void(Outcome)>;

}  // namespace vt
