// Test support for the secret store: a private temporary HOME-like folder per test with its own
// configuration folder, installation settings (the store label) and a fixed device identity.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/command.hpp"
#include "base/installation.hpp"
#include "secrets/crypto.hpp"
#include "secrets/fingerprint.hpp"
#include "secrets/secrets_file.hpp"
#include "support/temp_dir.hpp"

namespace vt::secrets::testing {

using vt::testing::process_tmp_dir;
using vt::testing::TempHome;

inline constexpr char kLabel[] = "test-label-18bytes";  // 18 printable ASCII bytes

// Identity of a machine: a fixed machine GUID and no hardware values, or nothing at all.
class FixedProbe : public IdentityProbe {
 public:
  explicit FixedProbe(std::optional<std::string> guid) : guid_(std::move(guid)) {}
  std::optional<std::string> hardware(HardwareSource) override { return std::nullopt; }
  std::optional<std::string> machine_guid() override { return guid_; }

 private:
  std::optional<std::string> guid_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
}

// The message of the CommandError that `fn` throws ("" when it throws none).
template <typename Fn>
std::string error_of(Fn fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "";
}

// The fingerprint of FixedProbe("machine-a").
inline std::string fingerprint_a() { return crypto::sha256_hex("machine-a"); }

class StoreEnv {
 public:
  explicit StoreEnv(std::optional<std::string> label = std::string(kLabel))
      // The process's temporary folder first: the debug log goes there.
      : home_((process_tmp_dir(), "secrets")), root_(home_.root()) {
    set_label(label);
    set_probe_for_tests(std::make_shared<FixedProbe>("machine-a"));
  }
  ~StoreEnv() {
    set_probe_for_tests(nullptr);
    set_save_fault_for_tests(nullptr);
    set_nonce_source_for_tests(nullptr);
    set_store_wait_for_tests(std::nullopt);
  }
  StoreEnv(const StoreEnv&) = delete;
  StoreEnv& operator=(const StoreEnv&) = delete;

  void set_label(const std::optional<std::string>& label) {
    json settings = {{"native", json::object()}};
    if (label) settings["native"]["secret_store_label"] = *label;
    write_file(root_ / "installation.json", settings.dump());
    ::setenv("VT_INSTALLATION", (root_ / "installation.json").c_str(), 1);
    installation::reset_for_tests();
  }

  void set_machine(std::optional<std::string> guid) {
    set_probe_for_tests(std::make_shared<FixedProbe>(std::move(guid)));
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir() const { return root_ / "config" / "com.velmora.app"; }
  std::filesystem::path file() const { return dir() / "secrets.enc"; }

 private:
  TempHome home_;
  std::filesystem::path root_;
};

// The debug log as the program writes it, and what was appended to it since construction.
class LogWatch {
 public:
  LogWatch() : start_(read_file(path()).size()) {}
  static std::filesystem::path path() {
    return std::filesystem::path(g_get_tmp_dir()) / "velmora_debug.log";
  }
  std::string appended() const {
    const std::string all = read_file(path());
    return all.size() > start_ ? all.substr(start_) : std::string();
  }

 private:
  std::size_t start_;
};

}  // namespace vt::secrets::testing
