// Audio capture on GStreamer: source ! audioconvert ! audioresample ! caps ! wavenc ! fdsink.
// A pad probe before the encoder counts the frames written (the elapsed time, paused time not
// included) and ends the stream at the maximum duration; a watcher thread per recording pops
// the pipeline's bus until the end of the stream or an error, then shuts the pipeline down.
#include "shell/recorder.hpp"

#include <fcntl.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "shell/contain.hpp"

namespace vt::shell {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAbortMessage = "vt-recorder-abort";
constexpr const char* kFirstMessage = "vt-recorder-first";
constexpr auto kFirstSoundWait = std::chrono::seconds(5);
constexpr auto kEndOfStreamWait = std::chrono::seconds(5);
constexpr GstClockTime kSettleWait = 5 * GST_SECOND;

void ensure_gstreamer() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = error ? error->message : "unknown error";
      if (error) g_error_free(error);
    }
  });
  if (!failure.empty()) throw RecorderError("无法初始化录音组件: " + failure);
}

struct Format {
  int rate;
  int channels;
};

std::optional<Format> quality_format(std::string_view quality) {
  if (quality == "low") return Format{16000, 1};
  if (quality == "medium") return Format{44100, 1};
  if (quality == "high") return Format{48000, 2};
  return std::nullopt;
}

// Builds "{source} ! ... ! {tail}"; live sources that can say so are made live, so that a test
// source delivers sound at the pace of a microphone.
GstElement* make_pipeline(const std::string& source, const std::string& tail) {
  const std::string description =
      (source.empty() ? std::string("autoaudiosrc") : source) + " ! " + tail;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    throw RecorderError("录音设备不可用: " + message);
  }
  if (!pipeline) throw RecorderError("录音设备不可用");
  GstIterator* sources = gst_bin_iterate_sources(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(sources, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "is-live")) {
      g_object_set(element, "is-live", TRUE, nullptr);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(sources);
  return pipeline;
}

void post_application(GstElement* pipeline, const char* name) {
  gst_element_post_message(
      pipeline, gst_message_new_application(GST_OBJECT(pipeline), gst_structure_new_empty(name)));
}

bool is_application(GstMessage* msg, const char* name) {
  return GST_MESSAGE_TYPE(msg) == GST_MESSAGE_APPLICATION &&
         gst_structure_has_name(gst_message_get_structure(msg), name);
}

std::string error_text(GstMessage* msg) {
  GError* error = nullptr;
  gst_message_parse_error(msg, &error, nullptr);
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

GstPadProbeReturn first_buffer_probe(GstPad*, GstPadProbeInfo*, gpointer data) {
  post_application(static_cast<GstElement*>(data), kFirstMessage);
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

std::optional<fs::path> recording_path(std::string_view requested, const fs::path& app_data,
                                       std::string* why) {
  auto refuse = [&](const std::string& reason) -> std::optional<fs::path> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (requested.empty()) return refuse("录音路径为空");
  if (requested.find('\0') != std::string_view::npos) return refuse("录音路径无效");
  if (app_data.empty() || !app_data.is_absolute()) return refuse("应用数据目录不可用");
  fs::path path{std::string(requested)};
  for (const auto& part : path) {
    if (part == "..") return refuse("录音路径不允许包含 ..");
  }
  if (path.filename().empty() || path.filename() == ".") return refuse("录音路径没有文件名");
  if (path.is_relative()) path = app_data / path;
  std::string name = path.filename().string();
  if (name.size() < 4 || g_ascii_strcasecmp(name.c_str() + name.size() - 4, ".wav") != 0) {
    path += ".wav";
  }

  std::error_code ec;
  const fs::path recordings = app_data / "recordings";
  fs::create_directories(recordings, ec);
  if (fs::is_symlink(fs::symlink_status(recordings, ec)) || !fs::is_directory(recordings, ec)) {
    return refuse("录音目录不可用");
  }
  const fs::path base = fs::canonical(app_data, ec);
  if (ec) return refuse("应用数据目录不可用");
  const fs::path folder = fs::canonical(recordings, ec);
  if (ec || folder != base / "recordings") return refuse("录音目录不可用");
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return refuse("录音路径不在录音目录中");
  // The folder named must be the recordings folder or one below it, reached without a
  // symbolic link: its canonical form is its lexical form below the data folder.
  const fs::path lexical = path.parent_path().lexically_normal();
  std::optional<fs::path> expected;
  for (const fs::path& root : {app_data.lexically_normal(), base}) {
    const fs::path rel = lexical.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    expected = rel == "." ? base : (base / rel).lexically_normal();
    break;
  }
  if (!expected) return refuse("录音路径不在录音目录中");
  auto trim = [](fs::path p) { return p.has_filename() ? p : p.parent_path(); };
  if (trim(*expected) != parent) return refuse("录音路径不允许经过符号链接");
  auto p = parent.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == parent.end() || *p != *f) return refuse("录音路径不在录音目录中");
  }
  const fs::path file = parent / path.filename();
  auto st = fs::symlink_status(file, ec);
  if (!ec && fs::exists(st) && !fs::is_regular_file(st)) return refuse("录音路径不是普通文件");
  return file;
}

// One recording: the pipeline, its file and what the probe and the watcher learn.
//
// The stream is ended in one place only, the streaming thread itself: the probe hands the last
// part below the maximum to the encoder and the end of the stream after it, when the maximum is
// reached or a stop was asked for. Nothing else sends an event into the pipeline while it may be
// changing state, so the start, the stop at the maximum and a stop from the page may come in any
// order and timing. The watcher thread only reads the bus; it holds the session until it is done.
struct AudioRecorder::Session : std::enable_shared_from_this<AudioRecorder::Session> {
  enum class State { kStarting, kRecording, kPaused, kStopping, kFinished };

  GstElement* pipeline = nullptr;
  int fd = -1;
  fs::path path;
  Format format{44100, 1};
  std::uint64_t max_frames = 0;
  std::atomic<std::uint64_t> frames{0};
  std::atomic<bool> draining{false};        // the end of the stream went out; nothing more goes in
  std::atomic<bool> stop_requested{false};  // the next buffer ends the stream
  std::atomic<bool> sound_seen{false};      // the streaming thread takes the lock only once

  mutable std::mutex mutex;
  std::condition_variable changed;
  State state = State::kStarting;
  bool paused = false;  // the pipeline was paused (and not played again)
  bool sound = false;   // the first buffer arrived
  std::string error;
  std::uint64_t size = 0;

  ~Session() {
    if (pipeline) gst_object_unref(pipeline);
    if (fd >= 0) ::close(fd);
  }

  std::int64_t elapsed_ms() const {
    return static_cast<std::int64_t>(frames.load() * 1000 / static_cast<unsigned>(format.rate));
  }

  static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* s = static_cast<Session*>(data);
    if (s->draining.load()) return GST_PAD_PROBE_DROP;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const std::uint64_t frame_bytes = 2u * static_cast<unsigned>(s->format.channels);
    const std::uint64_t frames = gst_buffer_get_size(buffer) / frame_bytes;
    const std::uint64_t done = s->frames.load();
    if (!s->sound_seen.exchange(true)) s->note_sound();
    if (done + frames < s->max_frames && !s->stop_requested.load()) {
      s->frames.store(done + frames);
      return GST_PAD_PROBE_OK;
    }
    // The last buffer: what is below the maximum goes to the encoder, then the end of the
    // stream, both from here, in stream order.
    const std::uint64_t keep =
        s->stop_requested.load() ? 0
                                 : std::min(frames, s->max_frames - std::min(done, s->max_frames));
    s->frames.store(done + keep);
    s->draining.store(true);
    if (GstPad* peer = gst_pad_get_peer(pad)) {
      if (keep > 0) {
        gst_pad_chain(peer, gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, 0,
                                                   static_cast<gsize>(keep * frame_bytes)));
      }
      gst_pad_send_event(peer, gst_event_new_eos());
      gst_object_unref(peer);
    }
    return GST_PAD_PROBE_DROP;
  }

  void note_sound() {
    std::lock_guard lock(mutex);
    sound = true;
    changed.notify_all();
  }

  // The watcher thread: waits for the end of the stream (or an error), then closes down.
  void watch() {
    GstBus* bus = gst_element_get_bus(pipeline);
    std::string failure;
    for (;;) {
      GstMessage* msg = gst_bus_timed_pop_filtered(
          bus, GST_CLOCK_TIME_NONE,
          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                      GST_MESSAGE_APPLICATION));
      if (!msg) continue;
      bool done = false;
      if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
        done = true;
      } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        failure = error_text(msg);
        done = true;
      } else if (is_application(msg, kAbortMessage)) {
        done = true;
      }
      gst_message_unref(msg);
      if (done) break;
    }
    gst_object_unref(bus);
    draining.store(true);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    struct stat st {};
    std::uint64_t bytes =
        fd >= 0 && fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (fd >= 0 && ::fsync(fd) != 0 && failure.empty()) failure = std::strerror(errno);
    std::lock_guard lock(mutex);
    state = State::kFinished;
    if (error.empty()) error = failure;
    size = bytes;
    changed.notify_all();
  }

  // Starts the watcher, which keeps the session alive until it has closed the pipeline.
  void start_watcher() {
    std::thread([self = shared_from_this()] {
      contain("the recorder's watcher", [&] { self->watch(); });
    }).detach();
  }

  // Ends the stream and waits (bounded) for the watcher to finish the file.
  void finish() {
    bool was_paused;
    {
      std::lock_guard lock(mutex);
      if (state == State::kFinished) return;
      was_paused = paused;
    }
    stop_requested.store(true);
    // A paused live source delivers nothing, so the buffer that ends the stream never comes:
    // it plays again for that one buffer.
    if (was_paused) {
      gst_element_set_state(pipeline, GST_STATE_PLAYING);
      gst_element_get_state(pipeline, nullptr, nullptr, kSettleWait);
    }
    std::unique_lock lock(mutex);
    auto finished = [&] { return state == State::kFinished; };
    if (finished()) return;
    // Without any sound so far there is no stream to end.
    if (sound_seen.load() && changed.wait_for(lock, kEndOfStreamWait, finished)) return;
    // No end of the stream came (the source stopped delivering): the watcher closes down as
    // it is, the file without its final sizes.
    lock.unlock();
    post_application(pipeline, kAbortMessage);
    lock.lock();
    changed.wait_for(lock, kEndOfStreamWait, finished);
    if (error.empty()) error = "录音未能正常结束";
  }
};

AudioRecorder::AudioRecorder(std::string source) : source_(std::move(source)) {}

AudioRecorder::~AudioRecorder() {
  std::lock_guard lock(mutex_);
  discard_locked();
}

void AudioRecorder::discard_locked() {
  if (!session_) return;
  auto session = std::move(session_);
  session->finish();
  session.reset();
}

bool AudioRecorder::request_permission(std::string* why) {
  ensure_gstreamer();
  GstElement* pipeline = nullptr;
  try {
    pipeline = make_pipeline(source_, "fakesink name=sink sync=false");
  } catch (const RecorderError& e) {
    if (why) *why = e.what();
    return false;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, first_buffer_probe, pipeline, nullptr);
  gst_object_unref(pad);
  gst_object_unref(sink);
  bool granted = false;
  std::string failure = "录音设备没有声音输入";
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    failure = "录音设备无法打开";
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto deadline = std::chrono::steady_clock::now() + kFirstSoundWait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(left.count()),
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION));
    if (!msg) break;
    bool done = true;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      failure = "录音设备无法打开: " + error_text(msg);
    } else if (is_application(msg, kFirstMessage)) {
      granted = true;
    } else {
      done = false;
    }
    gst_message_unref(msg);
    if (done) break;
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (!granted && why) *why = failure;
  return granted;
}

void AudioRecorder::start(const fs::path& file, std::string_view quality, double max_seconds) {
  ensure_gstreamer();
  auto format = quality_format(quality);
  if (!format) throw RecorderError("不支持的录音质量: " + std::string(quality));
  if (!std::isfinite(max_seconds) || max_seconds <= 0) {
    throw RecorderError("录音最长时长必须是正数");
  }
  auto session = std::make_shared<Session>();
  session->format = *format;
  session->path = file;
  session->max_frames = static_cast<std::uint64_t>(std::llround(max_seconds * format->rate));
  if (session->max_frames == 0) session->max_frames = 1;
  {
    std::lock_guard lock(mutex_);
    if (session_) {
      std::lock_guard state_lock(session_->mutex);
      if (session_->state != Session::State::kFinished) throw RecorderError("已经在录音中");
    }
    discard_locked();  // the result of a recording that ended by itself and was not taken
    session_ = session;
  }
  auto forget = [&] {
    std::lock_guard lock(mutex_);
    if (session_ == session) session_.reset();
  };
  try {
    // Each recording is a file of its own, made anew: whatever was at the name (an earlier
    // recording, or a hard link to a file elsewhere) is unlinked, never written through.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      throw RecorderError(std::string("无法创建录音文件: ") + std::strerror(errno));
    }
    session->fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (session->fd < 0)
      throw RecorderError(std::string("无法创建录音文件: ") + std::strerror(errno));
    session->pipeline =
        make_pipeline(source_,
                      "audioconvert ! audioresample ! capsfilter name=caps ! wavenc name=enc ! "
                      "fdsink name=sink sync=false");
    GstCaps* caps = gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, format->rate,
        "channels", G_TYPE_INT, format->channels, "layout", G_TYPE_STRING, "interleaved", nullptr);
    GstElement* filter = gst_bin_get_by_name(GST_BIN(session->pipeline), "caps");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstPad* pad = gst_element_get_static_pad(filter, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &Session::on_buffer, session.get(), nullptr);
    gst_object_unref(pad);
    gst_object_unref(filter);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(session->pipeline), "sink");
    g_object_set(sink, "fd", session->fd, nullptr);
    gst_object_unref(sink);

    session->start_watcher();
    if (gst_element_set_state(session->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      // the error message on the bus ends the watcher; fall through to the wait below
    }
    std::unique_lock lock(session->mutex);
    session->changed.wait_for(lock, kFirstSoundWait, [&] {
      return session->sound || session->state == Session::State::kFinished;
    });
    if (session->sound) {
      // Recording; or already ended at a maximum reached in the first sound, its result kept
      // for stop.
      if (session->state == Session::State::kStarting) session->state = Session::State::kRecording;
      lock.unlock();
      gst_element_get_state(session->pipeline, nullptr, nullptr, kSettleWait);
      return;
    }
    std::string failure = session->error.empty() ? "录音设备没有声音输入" : session->error;
    lock.unlock();
    session->finish();
    ::unlink(file.c_str());
    throw RecorderError("录音设备无法打开: " + failure);
  } catch (...) {
    forget();
    throw;
  }
}

AudioRecorder::Status AudioRecorder::status() const {
  std::lock_guard lock(mutex_);
  Status out{"idle", 0};
  if (!session_) return out;
  std::lock_guard state_lock(session_->mutex);
  switch (session_->state) {
    case Session::State::kRecording:
    case Session::State::kStarting:
    case Session::State::kStopping:
      out.state = "recording";
      break;
    case Session::State::kPaused:
      out.state = "paused";
      break;
    case Session::State::kFinished:
      out.state = "idle";
      break;
  }
  out.elapsed_ms = session_->elapsed_ms();
  return out;
}

void AudioRecorder::pause() { set_paused(true); }
void AudioRecorder::resume() { set_paused(false); }

void AudioRecorder::set_paused(bool paused) {
  using State = Session::State;
  const State from = paused ? State::kRecording : State::kPaused;
  const State to = paused ? State::kPaused : State::kRecording;
  std::lock_guard lock(mutex_);
  if (!session_) throw RecorderError("当前没有录音");
  {
    std::lock_guard state_lock(session_->mutex);
    if (session_->state == to) return;
    if (session_->state != from)
      throw RecorderError(paused ? "当前没有录音" : "当前没有暂停的录音");
  }
  // the session's own lock is not held while the pipeline changes state
  if (gst_element_set_state(session_->pipeline, paused ? GST_STATE_PAUSED : GST_STATE_PLAYING) ==
      GST_STATE_CHANGE_FAILURE) {
    throw RecorderError(paused ? "暂停录音失败" : "继续录音失败");
  }
  std::lock_guard state_lock(session_->mutex);
  session_->paused = paused;
  if (session_->state == from) session_->state = to;
}

AudioRecorder::Result AudioRecorder::stop() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    if (!session_) throw RecorderError("当前没有录音");
    std::lock_guard state_lock(session_->mutex);
    if (session_->state == Session::State::kStarting ||
        session_->state == Session::State::kStopping) {
      throw RecorderError("录音正在启动或结束中");
    }
    if (session_->state != Session::State::kFinished) session_->state = Session::State::kStopping;
    session = session_;
  }
  session->finish();
  {
    std::lock_guard lock(mutex_);
    if (session_ == session) session_.reset();
  }
  std::lock_guard state_lock(session->mutex);
  if (!session->error.empty()) throw RecorderError("录音失败: " + session->error);
  return Result{session->elapsed_ms(), session->path.string(), session->size};
}

}  // namespace vt::shell
