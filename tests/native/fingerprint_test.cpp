// Device fingerprint: the management-tool output parsers, the assembly of the identity text
// through a fake tool runner, the system probe on a fake file tree, and the hash.
#include "secrets/fingerprint.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/command.hpp"
#include "secrets/crypto.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

namespace vt::secrets {
namespace {

// One row of either parser table. A `value` of `std::nullopt` means the parser must report that it
// found nothing, which is a different answer from an empty string.
struct ParseCase {
  const char* name;
  std::string output;
  std::optional<std::string> value;
};

// The first line is dropped as the heading whatever it says, which is why "ABC" on its own gives
// nothing. The value is the first later line that is not blank once white space is stripped at
// both ends: "SerialNumber\n   \n\t\nS-9\n" skips two blank lines and gives "S-9". Stripping also
// takes the doubled carriage returns, and it covers Unicode spaces such as U+3000.
TEST(ParseWmicValue, Table) {
  const ParseCase cases[] = {
      {"value after heading", "ProcessorId\nBFEBFBFF000906EA\n", "BFEBFBFF000906EA"},
      {"crlf and padding", "SerialNumber  \r\r\nABC123  \r\r\n\r\r\n", "ABC123"},
      {"crlf line ends", "SerialNumber\r\nXYZ\r\n", "XYZ"},
      {"several disks: first counts", "SerialNumber\r\n\r\nDISK-1\r\nDISK-2\r\n", "DISK-1"},
      {"blank lines before value", "SerialNumber\n   \n\t\nS-9\n", "S-9"},
      {"no final line feed", "SerialNumber\nLAST", "LAST"},
      {"inner blanks kept", "SerialNumber\n  To be filled by O.E.M.  \n", "To be filled by O.E.M."},
      {"unicode white space stripped", "H\n\u3000\u00a0V\u2003\n", "V"},
      {"invalid utf-8 replaced",
       "H\nA\xff\xfe"
       "B\n",
       "A\uFFFD\uFFFDB"},
      {"truncated sequence replaced once", "H\nA\xe4\xb8\n", "A\uFFFD"},
      {"heading only", "SerialNumber\r\n", std::nullopt},
      {"heading and blank lines", "SerialNumber\r\n\r\n  \r\n", std::nullopt},
      {"empty output", "", std::nullopt},
      {"value on heading line only", "ABC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wmic_value(c.output), c.value) << c.name;
}

// The line is picked by the exact, case-sensitive name, so the key path printed before it is
// passed over. Blanks or tabs may separate the fields, and white space after the value is dropped:
// "\tMachineGuid\tREG_SZ\tg-1\t" gives "g-1".
TEST(ParseMachineGuid, Table) {
  const ParseCase cases[] = {
      {"registry answer",
       "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
       "    MachineGuid    REG_SZ    6f1c3a52-8e0b-4b7e-9a1d-2f4c5e6a7b8c\r\n\r\n",
       "6f1c3a52-8e0b-4b7e-9a1d-2f4c5e6a7b8c"},
      {"first matching line", "MachineGuid REG_SZ one\nMachineGuid REG_SZ two\n", "one"},
      {"tabs as separators", "\tMachineGuid\tREG_SZ\tg-1\t\n", "g-1"},
      {"case-sensitive name", "    machineguid    REG_SZ    x\r\n", std::nullopt},
      {"no such line", "ERROR: The system was unable to find the key\r\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_machine_guid(c.output), c.value) << c.name;
}

// Answers each command line with a fixed output; unknown command lines cannot be run.
struct FakeTools {
  // Keyed by the whole argument list, so a command line that differs in one word counts as a tool
  // that cannot be run.
  std::map<std::vector<std::string>, std::string> outputs;
  // Recorded before the lookup, so commands that fail are listed too, in the order they were asked
  // for.
  std::vector<std::vector<std::string>> calls;
  // The callback keeps a pointer to this object, so the FakeTools must outlive the probe and stay
  // where it is.
  ToolProbe probe() {
    return ToolProbe([this](const std::vector<std::string>& argv) -> std::optional<std::string> {
      calls.push_back(argv);
      const auto it = outputs.find(argv);
      // "Could not be run" is distinct from running with empty output, which a row can state as
      // "". Neither yields a value.
      if (it == outputs.end()) return std::nullopt;
      return it->second;
    });
  }
};

// These lists serve as map keys and as the expected calls, so they must match the command lines of
// the code under test word for word.
const std::vector<std::string> kCpu = {"wmic", "cpu", "get", "processorid"};
const std::vector<std::string> kBoard = {"wmic", "baseboard", "get", "serialnumber"};
const std::vector<std::string> kDisk = {"wmic", "diskdrive", "get", "serialnumber"};
const std::vector<std::string> kBios = {"wmic", "bios", "get", "serialnumber"};
const std::vector<std::string> kReg = {
    "reg", "query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"};

// The first three values each bring a bar after them when present, and the last brings none. That
// is why a missing processor gives "B|D|S" with no leading bar, while a missing BIOS number leaves
// the final bar in "P|B|D|".
TEST(IdentityText, AssemblyTable) {
  const std::string reg = "\r\nHKEY_LOCAL_MACHINE\\...\r\n    MachineGuid    REG_SZ    G-1\r\n";
  struct Case {
    const char* name;
    std::map<std::vector<std::string>, std::string> outputs;
    std::string identity;
    // Kept apart from the identity because the last row does ask the registry and still ends with
    // an empty text.
    bool asks_registry;
  } cases[] = {
      {"all four",
       {{kCpu, "ProcessorId\r\nP\r\n"},
        {kBoard, "SerialNumber\r\nB\r\n"},
        {kDisk, "SerialNumber\r\nD\r\nD2\r\n"},
        {kBios, "SerialNumber\r\nS\r\n"},
        {kReg, reg}},
       "P|B|D|S",
       false},
      {"bios missing",
       {{kCpu, "H\nP\n"}, {kBoard, "H\nB\n"}, {kDisk, "H\nD\n"}, {kBios, "H\n"}},
       "P|B|D|",
       false},
      {"processor missing",
       {{kBoard, "H\nB\n"}, {kDisk, "H\nD\n"}, {kBios, "H\nS\n"}},
       "B|D|S",
       false},
      {"only bios", {{kCpu, ""}, {kBios, "H\nS\n"}, {kReg, reg}}, "S", false},
      {"tools give nothing: machine guid", {{kCpu, "H\n"}, {kReg, reg}}, "G-1", true},
      {"tools absent: machine guid", {{kReg, reg}}, "G-1", true},
      {"nothing anywhere", {{kReg, "no such value\r\n"}}, "", true},
  };
  for (auto& c : cases) {
    // A new fake for each row, so `calls` holds the commands of this row alone.
    FakeTools tools{c.outputs, {}};
    auto probe = tools.probe();
    EXPECT_EQ(identity_text(probe), c.identity) << c.name;
    // The four tools run in order; the registry only when none of them gave a value.
    std::vector<std::vector<std::string>> expected = {kCpu, kBoard, kDisk, kBios};
    if (c.asks_registry) expected.push_back(kReg);
    // Compares order and number as well: a tool that cannot be run must not stop the later ones
    // from being asked.
    EXPECT_EQ(tools.calls, expected) << c.name;
  }
}

TEST(Fingerprint, HashOfIdentityOrFailure) {
  // With the BIOS number alone the identity has no bars, so exactly "abc" is hashed.
  FakeTools tools{{{kBios, "SerialNumber\r\nabc\r\n"}}, {}};
  auto probe = tools.probe();
  // SHA-256("abc"), the standard test vector.
  EXPECT_EQ(fingerprint_from(probe),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  FakeTools none{{}, {}};
  auto empty = none.probe();
  // Caught by hand so that the message can be checked as well as the type. FAIL covers the case
  // where nothing is thrown.
  try {
    fingerprint_from(empty);
    FAIL() << "an empty identity must not be hashed";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "failed to collect device fingerprint");
  }
}

class SystemProbeTest : public ::testing::Test {
 protected:
  // `rel` starts with a slash, which `substr(1)` removes: joining an absolute path to `root_`
  // would discard `root_` and write to the real file system.
  void put(const std::string& rel, const std::string& content, mode_t mode = 0444) {
    const auto path = root_ / rel.substr(1);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);  // read-only files are replaced, not rewritten
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode is set. The explicit chmod makes the mode independent of the umask.
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
  }
  vt::testing::TempDir dir_{"probe"};
  // Must stay below `dir_`, because members are initialised in declaration order and this one
  // reads it.
  std::filesystem::path root_ = dir_.path();
};

// One probe is used throughout and notices each new file, so an answer must not be remembered
// between calls. The file under /etc wins as soon as it holds a value, although the other one is
// still there.
TEST_F(SystemProbeTest, MachineIdFilesInOrder) {
  SystemProbe probe(root_.string());
  EXPECT_EQ(probe.machine_guid(), std::nullopt);
  put("/var/lib/dbus/machine-id", "dbus0123\n");
  EXPECT_EQ(probe.machine_guid(), "dbus0123");
  put("/etc/machine-id", "\n");  // blank: not a value
  EXPECT_EQ(probe.machine_guid(), "dbus0123");
  put("/etc/machine-id", "etc4567\n");
  EXPECT_EQ(probe.machine_guid(), "etc4567");
}

TEST_F(SystemProbeTest, HardwareOnlyFromFilesEveryUserMayRead) {
  // Readable by root only: unavailable for everyone, so privileges do not change the identity.
  put("/sys/class/dmi/id/board_serial", "BOARD-1\n", 0400);
  // The test owns these files and could open them even with mode 0400, so the probe has to judge
  // by the permission bits rather than by whether reading succeeds.
  put("/sys/class/dmi/id/product_serial", "SYS-1\n", 0400);
  put("/etc/machine-id", "mid\n");
  SystemProbe probe(root_.string());
  EXPECT_EQ(identity_text(probe), "mid");

  put("/sys/class/dmi/id/board_serial", "BOARD-1\n", 0444);
  put("/sys/class/dmi/id/product_serial", "SYS-1\n", 0444);
  // Once hardware values are available the machine id is left out altogether. The absent disk
  // number leaves no empty field between the two.
  EXPECT_EQ(identity_text(probe), "BOARD-1|SYS-1");
}

// The value differs from machine to machine, so only its form and its repeatability can be
// checked: 64 lower-case hex digits are the 32 bytes of a SHA-256 hash.
TEST(DeviceFingerprint, StableOnThisMachine) {
  const std::string first = get_device_fingerprint();
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(get_device_fingerprint(), first);
}

}  // namespace
}  // namespace vt::secrets
