// The device fingerprint: a SHA-256 over hardware serial numbers (or the machine's own id),
// never stored, recomputed by every caller.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::secrets {

inline constexpr std::string_view kFingerprintFailure = "failed to collect device fingerprint";

// The four hardware sources, in the order they enter the identity text.
enum class HardwareSource { ProcessorId, Baseboard, Disk, Bios };
inline constexpr std::array<HardwareSource, 4> kHardwareSources = {
    HardwareSource::ProcessorId, HardwareSource::Baseboard, HardwareSource::Disk,
    HardwareSource::Bios};

// Where the identity values come from. Each call answers one source: its value, or nothing
// when the source is unavailable. Implementations may be called from any thread.
class IdentityProbe {
 public:
  virtual ~IdentityProbe() = default;
  virtual std::optional<std::string> hardware(HardwareSource source) = 0;
  virtual std::optional<std::string> machine_guid() = 0;
};

// The value in the standard output of one management-tool run: the first line after the
// heading that is not empty once white space is stripped from both ends.
std::optional<std::string> parse_wmic_value(std::string_view stdout_bytes);

// The machine GUID in the output of the registry query: the last white-space separated piece
// of the first line that contains "MachineGuid".
std::optional<std::string> parse_machine_guid(std::string_view stdout_bytes);

// The text that is hashed: "P|B|D|S" with absent values left out (each of the first three is
// followed by "|" when present), or the machine GUID alone when none of the four is present;
// empty when nothing is available. The machine GUID is asked for only in that last case.
std::string identity_text(IdentityProbe& probe);

// The fingerprint from a probe: the lower-case hexadecimal SHA-256 of the identity text.
// Throws CommandError(kFingerprintFailure) when the identity text is empty.
std::string fingerprint_from(IdentityProbe& probe);

// The management tools' command lines, one per source (program first, then each argument).
std::vector<std::string> tool_command(HardwareSource source);
std::vector<std::string> machine_guid_command();

// Probe that runs the management tools through `run` (standard output of the command, or
// nothing when it could not be started or collected) and parses their output.
class ToolProbe : public IdentityProbe {
 public:
  using Runner = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;
  explicit ToolProbe(Runner run) : run_(std::move(run)) {}
  std::optional<std::string> hardware(HardwareSource source) override;
  std::optional<std::string> machine_guid() override;

 private:
  Runner run_;
};

// The probe of this platform (Linux). Hardware values come only from files that every user may
// read, so that the fingerprint is the same with and without privileges; on a usual system
// none is readable and the machine id (/etc/machine-id, then /var/lib/dbus/machine-id) is used.
// `root` prefixes every path (tests).
class SystemProbe : public IdentityProbe {
 public:
  explicit SystemProbe(std::string root = "") : root_(std::move(root)) {}
  std::optional<std::string> hardware(HardwareSource source) override;
  std::optional<std::string> machine_guid() override;

 private:
  std::string root_;
};

}  // namespace vt::secrets
