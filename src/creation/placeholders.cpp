/*
 * Decodes the argument records of three creation commands and answers each command with a fixed
 * CommandError. The decoders differ only in record and field names and share one helper for the
 * two required texts. The commands never look at their argument, so a bad record is reported by
 * its decoder, not by the command.
 */
#include "creation/placeholders.hpp"

#include "base/record.hpp"

namespace vt::creation {
namespace {

// The two texts of a record, in declared order, both required.
std::pair<std::string, std::string> two_texts(const json& value, std::string_view record,
                                              std::string_view first, std::string_view second) {
  const std::vector<record::Field> fields = {{first, record::FieldKind::String},
                                             {second, record::FieldKind::String}};
  // The values come back in the order of `fields`, so f[0] belongs to `first` and f[1] to
  // `second`.
  record::Fields f = record::decode_record(value, record, fields);
  return {f[0].get<std::string>(), f[1].get<std::string>()};
}

}  // namespace

AiTtsArgs decode_ai_tts_args(const json& value) {
  // The names must follow the member order of AiTtsArgs, because the result is filled by position
  // and two swapped strings would still compile.
  auto [text, voice_id] = two_texts(value, "AiTtsArgs", "text", "voice_id");
  return {std::move(text), std::move(voice_id)};
}

AiCloneVoiceArgs decode_ai_clone_voice_args(const json& value) {
  auto [audio_url, voice_name] = two_texts(value, "AiCloneVoiceArgs", "audio_url", "voice_name");
  return {std::move(audio_url), std::move(voice_name)};
}

AiCloneImageArgs decode_ai_clone_image_args(const json& value) {
  auto [image_url, task_name] = two_texts(value, "AiCloneImageArgs", "image_url", "task_name");
  return {std::move(image_url), std::move(task_name)};
}

void ai_tts(const AiTtsArgs&) { throw CommandError("语音合成功能开发中"); }

void ai_clone_voice(const AiCloneVoiceArgs&) { throw CommandError("声音克隆功能开发中"); }

void ai_clone_image(const AiCloneImageArgs&) { throw CommandError("形象克隆功能开发中"); }

}  // namespace vt::creation
