// The audio recorder on GStreamer's test source: the commands' lifecycle, the WAV file it
// leaves, the stop at the maximum duration, where it may write, and the capability set's say.
#include "shell/recorder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "shell/internal.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTestSource = "audiotestsrc wave=sine freq=440";

class TempAppData : public ::testing::Test {
 protected:
  void SetUp() override {
    appdata_ = root_ / "data" / "com.velmora.app";
    fs::create_directories(appdata_);
  }
  vt::testing::TempDir dir_{"recorder"};
  fs::path root_ = dir_.path(), appdata_;
};

// Waits (up to ten seconds) until the recorder's status satisfies `done`.
template <typename Done>
bool wait_status(const AudioRecorder& recorder, Done done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done(recorder.status())) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

struct Wav {
  std::uint32_t riff_size = 0, data_size = 0, rate = 0;
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::size_t data_offset = 0, file_size = 0;
  std::size_t chunks_end = 0;  // where the walk over the chunks ended
};

// Reads the RIFF chunks of a WAV file as they stand on disk.
Wav read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wav wav;
  wav.file_size = bytes.size();
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return wav;
  }
  wav.riff_size = le32(bytes, 4);
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = le32(bytes, at + 4);
    if (id == "fmt " && at + 24 <= bytes.size()) {
      wav.format = le16(bytes, at + 8);
      wav.channels = le16(bytes, at + 10);
      wav.rate = le32(bytes, at + 12);
      wav.bits = le16(bytes, at + 22);
    } else if (id == "data") {
      wav.data_size = size;
      wav.data_offset = at + 8;
    }
    at += 8 + size + (size & 1);
    wav.chunks_end = at;
  }
  return wav;
}

// The header's sizes match the file, and its length the reported duration within a frame.
void expect_complete_wav(const AudioRecorder::Result& result, std::uint32_t rate) {
  const Wav wav = read_wav(result.path);
  EXPECT_EQ(wav.file_size, result.size);
  EXPECT_EQ(fs::file_size(result.path), result.size);
  EXPECT_EQ(wav.riff_size, wav.file_size - 8);
  ASSERT_GT(wav.data_offset, 0u) << "no data chunk";
  // every chunk (the data and any trailing one) fits the file exactly
  EXPECT_EQ(wav.chunks_end, wav.file_size);
  EXPECT_LE(wav.data_offset + wav.data_size, wav.file_size);
  EXPECT_EQ(wav.format, 1);  // PCM
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_EQ(wav.rate, rate);
  const double frames = wav.data_size / 2.0;
  EXPECT_NEAR(frames * 1000.0 / rate, static_cast<double>(result.duration_ms), 1000.0 / rate + 1);
}

TEST_F(TempAppData, StartStatusPauseResumeStop) {
  AudioRecorder recorder(kTestSource);
  EXPECT_TRUE(recorder.request_permission());
  EXPECT_EQ(recorder.status().state, "idle");
  EXPECT_THROW(recorder.stop(), RecorderError);
  EXPECT_THROW(recorder.pause(), RecorderError);

  auto file = recording_path(appdata_.string() + "/recordings/rec_1", appdata_);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, fs::canonical(appdata_) / "recordings" / "rec_1.wav");
  recorder.start(*file, "medium", 60);
  EXPECT_THROW(recorder.start(*file, "medium", 60), RecorderError);  // one at a time
  ASSERT_TRUE(wait_status(recorder, [](auto s) { return s.elapsed_ms >= 300; }));
  EXPECT_EQ(recorder.status().state, "recording");

  recorder.pause();
  const auto paused = recorder.status();
  EXPECT_EQ(paused.state, "paused");
  recorder.resume();
  EXPECT_EQ(recorder.status().state, "recording");
  ASSERT_TRUE(
      wait_status(recorder, [&](auto s) { return s.elapsed_ms >= paused.elapsed_ms + 200; }));

  const auto result = recorder.stop();
  EXPECT_EQ(result.path, file->string());
  EXPECT_GE(result.duration_ms, paused.elapsed_ms + 200);
  EXPECT_LT(result.duration_ms, 10000);
  expect_complete_wav(result, 44100);
  EXPECT_EQ(recorder.status().state, "idle");
  EXPECT_THROW(recorder.stop(), RecorderError);  // the result is handed out once

  // A second recording in the same recorder, at another quality.
  auto second = recording_path("recordings/rec_2.WAV", appdata_);
  ASSERT_TRUE(second.has_value());
  recorder.start(*second, "low", 60);
  ASSERT_TRUE(wait_status(recorder, [](auto s) { return s.elapsed_ms >= 100; }));
  const auto low = recorder.stop();
  EXPECT_EQ(low.path, (fs::canonical(appdata_) / "recordings" / "rec_2.WAV").string());
  expect_complete_wav(low, 16000);
}

TEST_F(TempAppData, StopsByItselfAtTheMaximum) {
  AudioRecorder recorder(kTestSource);
  auto file = recording_path("recordings/rec_max", appdata_);
  ASSERT_TRUE(file.has_value());
  recorder.start(*file, "medium", 0.5);
  ASSERT_TRUE(wait_status(recorder, [](auto s) { return s.state == "idle"; }));
  EXPECT_EQ(recorder.status().elapsed_ms, 500);
  const auto result = recorder.stop();  // the kept result
  EXPECT_EQ(result.duration_ms, 500);
  expect_complete_wav(result, 44100);
  EXPECT_EQ(read_wav(result.path).data_size, 22050u * 2);  // exactly the maximum
  EXPECT_THROW(recorder.stop(), RecorderError);

  // A self-stopped result that nobody took does not block the next recording.
  recorder.start(*file, "medium", 0.2);
  ASSERT_TRUE(wait_status(recorder, [](auto s) { return s.state == "idle"; }));
  recorder.start(*file, "medium", 60);
  EXPECT_EQ(recorder.status().state, "recording");
  EXPECT_GT(recorder.stop().duration_ms, 0);
}

// Runs `fn` on a thread of its own and waits up to `limit` for it; false when it did not end
// (the thread is then left to itself: the test has failed).
template <typename Fn>
bool ends_within(std::chrono::seconds limit, Fn fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([done, fn = std::move(fn)]() mutable {
    fn();
    done->set_value();
  }).detach();
  return ended.wait_for(limit) == std::future_status::ready;
}

TEST_F(TempAppData, TinyMaximumEndsInTheFirstBufferAndNothingWedges) {
  AudioRecorder recorder(kTestSource);
  auto file = recording_path("recordings/rec_tiny", appdata_);
  ASSERT_TRUE(file.has_value());
  // The limit falls inside the first buffer, while the start is still settling the pipeline;
  // stop comes at once, or after the recording ended by itself.
  const double maxima[] = {1e-9, 1e-6, 0.0001, 0.001, 0.01};
  for (const bool wait_for_the_end : {false, true}) {
    for (const double max : maxima) {
      SCOPED_TRACE(::testing::Message() << "max " << max << (wait_for_the_end ? " waited" : ""));
      std::string outcome;
      ASSERT_TRUE(ends_within(std::chrono::seconds(30), [&] {
        try {
          recorder.start(*file, "medium", max);
          if (wait_for_the_end) {
            wait_status(recorder, [](auto s) { return s.state == "idle"; });
          }
          auto result = recorder.stop();
          outcome = "stopped " + std::to_string(result.duration_ms);
        } catch (const RecorderError& e) {
          outcome = std::string("error ") + e.what();
        }
      })) << "start or stop never returned";
      EXPECT_TRUE(outcome.starts_with("stopped ")) << outcome;
      EXPECT_EQ(recorder.status().state, "idle");
    }
  }
  // Still usable afterwards.
  ASSERT_TRUE(ends_within(std::chrono::seconds(30), [&] {
    recorder.start(*file, "medium", 60);
    EXPECT_EQ(recorder.status().state, "recording");
    EXPECT_GE(recorder.stop().duration_ms, 0);
  }));
}

// Stop called from another thread at every moment of a start; whatever each call answers,
// the recorder ends up idle and starts again.
TEST_F(TempAppData, StopDuringStartInAnyTiming) {
  AudioRecorder recorder(kTestSource);
  auto file = recording_path("recordings/rec_race", appdata_);
  ASSERT_TRUE(file.has_value());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const double max = round % 2 ? 0.001 : 60;
    ASSERT_TRUE(ends_within(std::chrono::seconds(30), [&] {
      std::atomic<bool> started{false};
      std::thread starter([&] {
        try {
          recorder.start(*file, "medium", max);
        } catch (const RecorderError&) {
        }
        started.store(true);
      });
      std::this_thread::sleep_for(std::chrono::microseconds(round * 500));
      // keep stopping until one stop took the recording (or there is none left)
      for (;;) {
        try {
          recorder.stop();
          if (started.load()) break;
        } catch (const RecorderError& e) {
          if (started.load() && std::string(e.what()) == "当前没有录音") break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      starter.join();
    })) << "start or stop never returned";
    EXPECT_EQ(recorder.status().state, "idle");
  }
}

TEST_F(TempAppData, PausedRecordingStopsWithACompleteFile) {
  AudioRecorder recorder(kTestSource);
  auto file = recording_path("recordings/rec_paused", appdata_);
  ASSERT_TRUE(file.has_value());
  recorder.start(*file, "medium", 60);
  ASSERT_TRUE(wait_status(recorder, [](auto s) { return s.elapsed_ms >= 100; }));
  recorder.pause();
  const auto result = recorder.stop();
  expect_complete_wav(result, 44100);
}

// A name in the recordings folder that is a hard link to a file elsewhere: the recording
// replaces the name, and the file elsewhere keeps its bytes.
TEST_F(TempAppData, HardLinkAtTheNameIsReplacedNotWrittenThrough) {
  fs::create_directories(root_ / "outside");
  fs::create_directories(appdata_ / "recordings");
  const fs::path target = root_ / "outside" / "precious.txt";
  { std::ofstream(target) << "keep me"; }
  fs::create_hard_link(target, appdata_ / "recordings" / "rec_link.wav");
  auto file = recording_path("recordings/rec_link", appdata_);
  ASSERT_TRUE(file.has_value());
  AudioRecorder recorder(kTestSource);
  recorder.start(*file, "medium", 0.2);
  ASSERT_TRUE(wait_status(recorder, [](auto s) { return s.state == "idle"; }));
  const auto result = recorder.stop();
  expect_complete_wav(result, 44100);
  std::ifstream in(target);
  const std::string kept(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(kept == "keep me") << "the file elsewhere was written through (" << kept.size()
                                 << " bytes)";
  EXPECT_EQ(fs::hard_link_count(target), 1u);
  EXPECT_EQ(fs::hard_link_count(*file), 1u);
}

TEST_F(TempAppData, SourceThatCannotOpen) {
  AudioRecorder recorder("pulsesrc server=/nonexistent/socket");
  std::string why;
  EXPECT_FALSE(recorder.request_permission(&why));
  EXPECT_FALSE(why.empty());
  auto file = recording_path("recordings/rec_none", appdata_);
  ASSERT_TRUE(file.has_value());
  EXPECT_THROW(recorder.start(*file, "medium", 60), RecorderError);
  EXPECT_EQ(recorder.status().state, "idle");
  EXPECT_FALSE(fs::exists(*file));
  // bad arguments
  AudioRecorder tone(kTestSource);
  EXPECT_THROW(tone.start(*file, "studio", 60), RecorderError);
  EXPECT_THROW(tone.start(*file, "medium", 0), RecorderError);
  EXPECT_THROW(tone.start(*file, "medium", std::nan("")), RecorderError);
  EXPECT_EQ(tone.status().state, "idle");
}

// A source that opens and runs but whose sound never arrives (every buffer dropped on the way),
// as a muted or dead microphone: asking for it and starting a recording both give up within
// the recorder's own bound, saying there is no sound, and leave nothing behind.
TEST_F(TempAppData, ASourceWithoutSoundFailsSayingSoAndNeverWaitsWithoutEnd) {
  auto recorder = std::make_shared<AudioRecorder>("audiotestsrc ! identity drop-probability=1");
  auto file = recording_path("recordings/rec_silent", appdata_);
  ASSERT_TRUE(file.has_value());
  struct Case {
    const char* entry;
    std::function<std::string()> run;  // the failure the entry gives
    std::string failure;
  };
  const Case cases[] = {
      {"request_permission",
       [recorder] {
         std::string why;
         return recorder->request_permission(&why) ? std::string("granted") : why;
       },
       "录音设备没有声音输入"},
      {"start",
       [recorder, file = *file] {
         try {
           recorder->start(file, "medium", 60);
         } catch (const RecorderError& e) {
           return std::string(e.what());
         }
         return std::string("started");
       },
       "录音设备无法打开: 录音设备没有声音输入"},
  };
  // Both at once, each on a thread of its own that the test can leave behind should it hang:
  // the limit here is far beyond the recorder's bound and only ends a failing test.
  std::vector<std::future<std::string>> outcomes;
  for (const auto& c : cases) {
    auto outcome = std::make_shared<std::promise<std::string>>();
    outcomes.push_back(outcome->get_future());
    std::thread([outcome, run = c.run] { outcome->set_value(run()); }).detach();
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(cases[i].entry);
    const bool ended = outcomes[i].wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ASSERT_TRUE(ended) << "still waiting for sound after a minute";
    EXPECT_EQ(outcomes[i].get(), cases[i].failure);
  }
  EXPECT_EQ(recorder->status().state, "idle");
  EXPECT_FALSE(fs::exists(*file));
}

TEST_F(TempAppData, OutputPathConfinedToRecordings) {
  const fs::path base = fs::canonical(appdata_);
  const fs::path rec = base / "recordings";
  fs::create_directories(root_ / "outside");
  fs::create_directories(appdata_ / "recordings" / "sub");
  fs::create_directories(appdata_ / "other");
  fs::create_directory_symlink(root_ / "outside", appdata_ / "recordings" / "link-out");
  fs::create_directory_symlink(appdata_ / "recordings", appdata_ / "link-in");
  fs::create_symlink(root_ / "outside" / "target.wav", appdata_ / "recordings" / "file-link.wav");
  fs::create_directories(appdata_ / "recordings" / "folder.wav");
  struct Case {
    std::string requested;
    std::optional<fs::path> allowed;
  };
  const Case cases[] = {
      {(appdata_ / "recordings" / "rec_1").string(), rec / "rec_1.wav"},
      {"recordings/rec_2", rec / "rec_2.wav"},
      {"recordings/rec_3.wav", rec / "rec_3.wav"},
      {"recordings/./rec_4", rec / "rec_4.wav"},
      {"recordings/sub/rec_5", rec / "sub" / "rec_5.wav"},
      {"recordings/rec_6.mp3", rec / "rec_6.mp3.wav"},
      {"recordings/../recordings/rec_7", std::nullopt},  // ".." is refused outright
      {"recordings/../../outside/x", std::nullopt},
      {(appdata_ / "recordings" / ".." / "x").string(), std::nullopt},
      {"rec_8", std::nullopt},        // the data folder itself
      {"other/rec_9", std::nullopt},  // a sibling of the recordings folder
      {(root_ / "outside" / "x").string(), std::nullopt},
      {"/tmp/x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"recordings/link-out/x", std::nullopt},  // a symbolic link out
      {"link-in/rec_10", std::nullopt},         // a symbolic link, even into the folder
      {"recordings/file-link", std::nullopt},   // the file itself a symbolic link
      {"recordings/folder", std::nullopt},      // "folder.wav" is a directory
      {"recordings/missing/rec_11", std::nullopt},
      {"recordings/", std::nullopt},
      {"", std::nullopt},
      {std::string("recordings/a\0b", 14), std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    auto got = recording_path(c.requested, appdata_, &why);
    EXPECT_EQ(got, c.allowed) << c.requested << " " << why;
    if (!c.allowed) {
      EXPECT_FALSE(why.empty()) << c.requested;
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "outside" / "target.wav"));

  // The recordings folder is made when missing, and refused when it is a link elsewhere.
  const fs::path fresh = root_ / "fresh";
  fs::create_directories(fresh);
  EXPECT_EQ(recording_path("recordings/a", fresh), fs::canonical(fresh) / "recordings" / "a.wav");
  const fs::path linked = root_ / "linked";
  fs::create_directories(linked);
  fs::create_directory_symlink(root_ / "outside", linked / "recordings");
  EXPECT_EQ(recording_path("recordings/a", linked), std::nullopt);
}

// Built-in commands reach the recorder only when the capability set grants them.
class RecorderCommands : public TempAppData {
 protected:
  void SetUp() override {
    TempAppData::SetUp();
    const auto full = context::build_app_context(context::embedded_asset_table());
    app_.context = full;
    app_.dirs.app_data = appdata_.string();
    app_.plugins.push_back(detail::make_recorder_plugin(kTestSource));
  }

  void without(std::string_view key) {
    const auto& authority = *app_.context.authority;
    context::CapabilitySet set = authority.capabilities();
    set.granted.erase(std::string(key));
    app_.context.authority =
        std::make_shared<context::CommandAuthority>(authority.catalogue(), std::move(set));
  }

  // Runs one command as the page of the window "main" would, and waits for its answer.
  std::pair<bool, json> invoke(const std::string& command, json args = json::object()) {
    std::optional<std::pair<bool, json>> answer;
    auto reply = make_reply([&](bool ok, json value) { answer.emplace(ok, std::move(value)); });
    detail::run_builtin(app_, "plugin:recorder|" + command, std::move(args), reply, "main",
                        "app://localhost/index.html");
    EXPECT_TRUE(testing::pump_until([&] { return answer.has_value(); })) << command;
    return answer.value_or(std::pair<bool, json>{false, "no answer"});
  }

  detail::ShellApp app_;
};

TEST_F(RecorderCommands, GrantedCommandsRecordAndRefusedOnesDoNot) {
  auto [granted_ok, granted] = invoke("request_permission");
  EXPECT_TRUE(granted_ok);
  EXPECT_EQ(granted, true);
  const std::string out = appdata_.string() + "/recordings/rec_cmd";
  auto [start_ok, start] = invoke(
      "start", {{"config", {{"outputPath", out}, {"quality", "medium"}, {"maxDuration", 60}}}});
  ASSERT_TRUE(start_ok) << start;
  auto [status_ok, status] = invoke("status");
  EXPECT_TRUE(status_ok);
  EXPECT_EQ(status["state"], "recording");
  EXPECT_TRUE(status["elapsed_ms"].is_number_integer());

  without("recorder.pause");
  auto [pause_ok, pause] = invoke("pause");
  EXPECT_FALSE(pause_ok);
  EXPECT_EQ(pause, "Command plugin:recorder|pause not allowed");
  EXPECT_EQ(invoke("status").second["state"], "recording");  // untouched

  auto [stop_ok, stop] = invoke("stop");
  ASSERT_TRUE(stop_ok) << stop;
  EXPECT_EQ(stop["path"], (fs::canonical(appdata_) / "recordings" / "rec_cmd.wav").string());
  EXPECT_EQ(stop["size"], fs::file_size(stop["path"].get<std::string>()));
  EXPECT_TRUE(stop["duration_ms"].is_number_integer());

  // Refused outright: nothing is written.
  without("recorder.start");
  auto [refused_ok, refused] = invoke("start", {{"config", {{"outputPath", out + "2"}}}});
  EXPECT_FALSE(refused_ok);
  EXPECT_EQ(refused, "Command plugin:recorder|start not allowed");
  EXPECT_FALSE(fs::exists(appdata_ / "recordings" / "rec_cmd2.wav"));
}

TEST_F(RecorderCommands, StartRefusesPathsOutsideTheRecordingsFolder) {
  const std::string paths[] = {"/tmp/vt-recorder-escape", appdata_.string() + "/rec_top",
                               appdata_.string() + "/recordings/../rec_up"};
  for (const auto& path : paths) {
    auto [ok, message] = invoke("start", {{"config", {{"outputPath", path}}}});
    EXPECT_FALSE(ok) << path;
    EXPECT_TRUE(message.get<std::string>().starts_with("forbidden path: ")) << message;
  }
  EXPECT_FALSE(fs::exists("/tmp/vt-recorder-escape.wav"));
  EXPECT_EQ(invoke("status").second["state"], "idle");
  auto [bad_ok, bad] = invoke("start", {{"config", {{"outputPath", 5}}}});
  EXPECT_FALSE(bad_ok);
}

}  // namespace
}  // namespace vt::shell
