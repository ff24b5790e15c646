// Headless host of the application's own commands, for the page tests in shell mode.
//
// Reads one invoke per line on standard input, {"id": N, "cmd": "name", "args": {...}}, and
// answers each with one line on standard output, {"id": N, "ok": true, "value": ...} or
// {"id": N, "ok": false, "error": "text"}, in the order the answers are ready. The commands run
// through the program's own dispatcher, secret store and proxy, with the same envelope rules as
// the window's invoke transport (missing or null args are {}; a name the dispatcher declines is
// "Command {name} not found"). There is no window: a GLib main loop carries the answers, as in
// the program. The environment says where everything lives (HOME, XDG folders, TMPDIR,
// VT_INSTALLATION, read once at start as the program does). Once its standard input ends, the host
// ends as soon as every invoke it read has been answered.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "base/installation.hpp"
#include "shell/shell.hpp"

namespace {

using vt::json;

// Main-thread state.
const vt::app::Operations* g_operations = nullptr;  // the program's, on this installation
FILE* g_answers = nullptr;                          // the original standard output
GMainLoop* g_loop = nullptr;
int g_unanswered = 0;
bool g_input_ended = false;

void quit_when_done() {
  if (g_input_ended && g_unanswered == 0) g_main_loop_quit(g_loop);
}

void answer(const json& id, bool ok, const json& value) {
  --g_unanswered;
  json line = {{"id", id}, {"ok", ok}, {ok ? "value" : "error", value}};
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), g_answers);
  std::fflush(g_answers);
  quit_when_done();
}

// Runs on the main thread, like the window's message handler.
void handle(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) {
    std::fprintf(stderr, "command host: not an invoke: %s\n", text.c_str());
    return;
  }
  json id = message.value("id", json());
  ++g_unanswered;
  auto reply = vt::shell::make_reply([id](bool ok, json value) { answer(id, ok, value); });
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    reply->reject("invoke refused: no command name");
    return;
  }
  std::string name = cmd->get<std::string>();
  json args = message.value("args", json::object());
  if (args.is_null()) args = json::object();
  try {
    vt::shell::Invoke invoke{name, std::move(args), "main", reply};
    if (!vt::app::dispatch_command(invoke, *g_operations))
      reply->reject("Command " + name + " not found");
  } catch (const std::exception& e) {
    reply->reject(e.what());
  } catch (...) {
    reply->reject("internal error while running " + name);
  }
}

}  // namespace

int main() {
  // Answers go to the original standard output alone; anything else the code prints goes to
  // standard error.
  int answers_fd = ::dup(STDOUT_FILENO);
  if (answers_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;
  g_answers = ::fdopen(answers_fd, "w");
  if (!g_answers) return 2;

  const vt::app::Operations operations =
      vt::app::program_operations(vt::installation::Settings::load());
  g_operations = &operations;
  g_loop = g_main_loop_new(nullptr, FALSE);
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      vt::shell::post_to_main([line] { handle(line); });
    }
    vt::shell::post_to_main([] {
      g_input_ended = true;
      quit_when_done();
    });
  }).detach();
  g_main_loop_run(g_loop);
  std::fflush(nullptr);
  std::_Exit(0);
}
