// Native entry points of the creation tools whose jobs the page runs itself through the AI
// platform: speech synthesis, voice clone and avatar clone. Each takes its argument record and
// then fails with a fixed message saying the feature is still being developed.
#pragma once

#include <string>

#include "base/command.hpp"

namespace vt::creation {

struct AiTtsArgs {
  std::string text;
  std::string voice_id;
};

struct AiCloneVoiceArgs {
  std::string audio_url;
  std::string voice_name;
};

struct AiCloneImageArgs {
  std::string image_url;
  std::string task_name;
};

// Decoders of the argument records (object or array form); throw record::DecodeError.
AiTtsArgs decode_ai_tts_args(const json& value);
AiCloneVoiceArgs decode_ai_clone_voice_args(const json& value);
AiCloneImageArgs decode_ai_clone_image_args(const json& value);

// The commands: always throw CommandError with their fixed message.
[[noreturn]] void ai_tts(const AiTtsArgs& args);
[[noreturn]] void ai_clone_voice(const AiCloneVoiceArgs& args);
[[noreturn]] void ai_clone_image(const AiCloneImageArgs& args);

}  // namespace vt::creation
