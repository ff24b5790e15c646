// The audio recorder: capture to a WAV file below $APPDATA/recordings. The capture source is
// the system's default input, or the GStreamer source the application names (a test tone on
// machines without a microphone).
#include "shell/recorder.hpp"

#include "shell/internal.hpp"

namespace vt::shell::detail {
namespace {

class RecorderPlugin final : public Plugin {
 public:
  explicit RecorderPlugin(std::string source)
      : recorder_(std::make_shared<AudioRecorder>(std::move(source))) {}

  std::string_view group() const override { return "recorder"; }

  bool call(PluginCall& call) override {
    const std::string& c = call.command;
    auto recorder = recorder_;
    auto reply = call.reply;
    if (c == "request_permission" || c == "check_permission") {
      spawn([recorder, reply] {
        std::string why;
        bool granted = recorder->request_permission(&why);
        if (!granted) std::fprintf(stderr, "[recorder] no capture: %s\n", why.c_str());
        reply->resolve(granted);
      });
      return true;
    }
    if (c == "start") {
      const json* config =
          call.args.is_object() && call.args.contains("config") ? &call.args["config"] : &call.args;
      auto text = [&](const char* key) -> std::optional<std::string> {
        if (!config->is_object() || !config->contains(key)) return std::nullopt;
        const json& v = (*config)[key];
        return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
      };
      auto output = text("outputPath");
      if (!output) {
        reply->reject("录音启动失败: 缺少输出路径");
        return true;
      }
      std::string why;
      auto file = recording_path(*output, call.app.dirs.app_data, &why);
      if (!file) {
        reply->reject("forbidden path: " + *output + " (" + why + ")");
        return true;
      }
      std::string quality = text("quality").value_or("medium");
      double max_seconds = 60;
      if (config->is_object() && config->contains("maxDuration")) {
        const json& v = (*config)["maxDuration"];
        if (!v.is_number()) {
          reply->reject("录音启动失败: 最长时长必须是数字");
          return true;
        }
        max_seconds = v.get<double>();
      }
      spawn([recorder, reply, file = *file, quality, max_seconds] {
        try {
          recorder->start(file, quality, max_seconds);
          reply->resolve(nullptr);
        } catch (const RecorderError& e) {
          reply->reject(e.what());
        }
      });
      return true;
    }
    if (c == "stop") {
      spawn([recorder, reply] {
        try {
          auto result = recorder->stop();
          reply->resolve(json{
              {"duration_ms", result.duration_ms}, {"path", result.path}, {"size", result.size}});
        } catch (const RecorderError& e) {
          reply->reject(e.what());
        }
      });
      return true;
    }
    try {
      if (c == "status") {
        auto status = recorder->status();
        reply->resolve(json{{"state", status.state}, {"elapsed_ms", status.elapsed_ms}});
      } else if (c == "pause") {
        recorder->pause();
        reply->resolve(nullptr);
      } else if (c == "resume") {
        recorder->resume();
        reply->resolve(nullptr);
      } else {
        return false;
      }
    } catch (const RecorderError& e) {
      reply->reject(e.what());
    }
    return true;
  }

 private:
  std::shared_ptr<AudioRecorder> recorder_;
};

}  // namespace

std::unique_ptr<Plugin> make_recorder_plugin(std::string source) {
  return std::make_unique<RecorderPlugin>(std::move(source));
}

}  // namespace vt::shell::detail
