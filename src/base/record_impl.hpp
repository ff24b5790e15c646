/*
 * Looks up one required argument, runs the caller's decoder on it and turns a DecodeError into a
 * CommandError; other exceptions pass through unchanged.
 */
#pragma once
// Template part of record.hpp.

namespace vt::record {

template <typename Decode>
auto take_record(const json& args, std::string_view command, std::string_view key, Decode decode)
    -> decltype(decode(args)) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  // Arguments that are not an object count as lacking the key.
  if (!args.is_object() || it == args.end()) {
    throw CommandError(invalid_args(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  try {
    return decode(*it);
  } catch (const DecodeError& e) {
    throw CommandError(invalid_args(key, command, e.what()));
  }
}

}  // namespace vt::record
