// Audio capture to a WAV file (PCM, 16 bit), one recording at a time. The capture runs on
// GStreamer's own threads; a watcher thread per recording waits for its end, so the WAV
// header is rewritten with the right sizes before a result is handed out. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vt::shell {

// Every failure of a recorder operation; the message is meant for the page.
class RecorderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a recording requested as `requested` may be written: the canonical path of a ".wav"
// file below `app_data`/recordings (the extension added when missing; a relative path is
// taken below `app_data`). Creates the recordings folder when it is missing. Refuses "..",
// absolute paths elsewhere, symbolic links on the way (the recordings folder itself
// included) and anything that exists but is not a regular file; `why` says why.
std::optional<std::filesystem::path> recording_path(std::string_view requested,
                                                    const std::filesystem::path& app_data,
                                                    std::string* why = nullptr);

class AudioRecorder {
 public:
  struct Status {
    std::string state;  // "idle", "recording" or "paused"
    std::int64_t elapsed_ms = 0;
  };
  struct Result {
    std::int64_t duration_ms = 0;  // of the audio in the file
    std::string path;
    std::uint64_t size = 0;  // bytes of the whole file
  };

  // `source` is a GStreamer description of the capture source ("audiotestsrc wave=sine");
  // empty means the system's default input.
  explicit AudioRecorder(std::string source);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Whether the capture source opens and delivers sound (blocks up to a few seconds).
  bool request_permission(std::string* error = nullptr);

  // Starts a recording into `file` (already confined) with the quality "low", "medium" or
  // "high"; it ends by itself after `max_seconds`. Blocks until the first sound arrived.
  void start(const std::filesystem::path& file, std::string_view quality, double max_seconds);
  Status status() const;
  void pause();
  void resume();
  // Ends the recording (or takes the result of one that ended by itself) once its file is
  // complete.
  Result stop();

 private:
  struct Session;
  void discard_locked();
  void set_paused(bool paused);
  std::string source_;
  mutable std::mutex mutex_;
  std::shared_ptr<Session> session_;
};

}  // namespace vt::shell
