/*
 * Joins hardware serial numbers into one text, or falls back to the machine id, and hashes it into
 * the device fingerprint. The probe supplies the values: one kind runs commands and parses their
 * output, the other reads Linux files. A source without a value is skipped, and only an entirely
 * empty text becomes an exception. The secrets file derives its key from this fingerprint and is
 * deleted on load when its stored hash differs, so changing the parsing, order or separators
 * discards existing stores.
 */
#include "secrets/fingerprint.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/command.hpp"
#include "base/text.hpp"
#include "secrets/crypto.hpp"

namespace vt::secrets {
namespace {

// The first non-blank line of a small file that every user may read, or nothing.
std::optional<std::string> world_readable_value(const std::string& path) {
  struct stat st {};
  // The mode bit is tested because root could open the file whatever its mode, and would then get
  // a different fingerprint from an ordinary user. Requiring a regular file also avoids blocking
  // on a pipe.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IROTH) == 0)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  const std::string decoded = text::decode_lossy(content.str());
  for (auto line : text::lines(decoded)) {
    const auto value = text::trim(line);
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_wmic_value(std::string_view stdout_bytes) {
  const std::string decoded = text::decode_lossy(stdout_bytes);
  const auto all = text::lines(decoded);
  // Starting at 1 skips the heading; empty output or a heading alone yields nothing.
  for (std::size_t i = 1; i < all.size(); ++i) {
    const auto value = text::trim(all[i]);
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> parse_machine_guid(std::string_view stdout_bytes) {
  const std::string decoded = text::decode_lossy(stdout_bytes);
  for (auto line : text::lines(decoded)) {
    if (line.find("MachineGuid") == std::string_view::npos) continue;
    const auto pieces = text::split_whitespace(line);
    if (pieces.empty()) return std::nullopt;
    // The pieces are views into the local decoded text, so the result is copied out. A line
    // "MachineGuid REG_SZ abc" gives "abc".
    return std::string(pieces.back());
  }
  return std::nullopt;
}

std::string identity_text(IdentityProbe& probe) {
  std::string identity;
  for (const auto source : kHardwareSources) {
    const auto value = probe.hardware(source);
    if (!value) continue;
    identity += *value;
    // The bar follows a present value even when nothing comes after it: a baseboard "B1" alone
    // gives "B1|", and with a BIOS serial "S1" it gives "B1|S1".
    if (source != HardwareSource::Bios) identity += '|';
  }
  if (identity.empty()) {
    if (auto guid = probe.machine_guid()) identity = std::move(*guid);
  }
  return identity;
}

std::string fingerprint_from(IdentityProbe& probe) {
  const std::string identity = identity_text(probe);
  // Without this check, all machines lacking an identity would share the hash of the empty text.
  if (identity.empty()) throw CommandError(std::string(kFingerprintFailure));
  return crypto::sha256_hex(identity);
}

std::vector<std::string> tool_command(HardwareSource source) {
  switch (source) {
    case HardwareSource::ProcessorId:
      return {"wmic", "cpu", "get", "processorid"};
    case HardwareSource::Baseboard:
      return {"wmic", "baseboard", "get", "serialnumber"};
    case HardwareSource::Disk:
      return {"wmic", "diskdrive", "get", "serialnumber"};
    case HardwareSource::Bios:
      return {"wmic", "bios", "get", "serialnumber"};
  }
  // Reached only for a value outside the enumerators; the result is then an empty command.
  return {};
}

std::vector<std::string> machine_guid_command() {
  return {"reg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography", "/v",
          "MachineGuid"};
}

std::optional<std::string> ToolProbe::hardware(HardwareSource source) {
  const auto out = run_(tool_command(source));
  // A command that could not run and output without a value both end as nothing, so identity_text
  // leaves the source out either way.
  if (!out) return std::nullopt;
  return parse_wmic_value(*out);
}

std::optional<std::string> ToolProbe::machine_guid() {
  const auto out = run_(machine_guid_command());
  if (!out) return std::nullopt;
  return parse_machine_guid(*out);
}

std::optional<std::string> SystemProbe::hardware(HardwareSource source) {
  // The firmware tables hold the baseboard and system serial numbers; the kernel normally lets
  // only root read them, in which case they count as unavailable for everyone. Processor and
  // disk have no serial that is both readable and stable, so they give nothing.
  switch (source) {
    case HardwareSource::Baseboard:
      return world_readable_value(root_ + "/sys/class/dmi/id/board_serial");
    case HardwareSource::Bios:
      return world_readable_value(root_ + "/sys/class/dmi/id/product_serial");
    case HardwareSource::ProcessorId:
    case HardwareSource::Disk:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> SystemProbe::machine_guid() {
  // The first file that yields a value wins, so an empty or unreadable /etc/machine-id falls
  // through to the second path. With root "/tmp/x" the first path tried is
  // "/tmp/x/etc/machine-id".
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto value = world_readable_value(root_ + path)) return value;
  }
  return std::nullopt;
}

}  // namespace vt::secrets
