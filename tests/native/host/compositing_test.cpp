/*
 * Settles which compositing mode a start uses and checks each stage of that choice. A table feeds
 * decide() with inputs already gathered, so no row touches the real machine; the parsing of the
 * stored setting and the virtual machine markers are checked apart. The FakeRoot tests then run
 * detection, writing and a whole initialize() against a temporary tree. The last test reads the
 * resulting state back as JSON, with and without a recorded start.
 */
#include "host/compositing.hpp"
#include "planted_temps.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;
using compositing::Inputs;

// Returns an optional so that a row can put it straight into Inputs, where {} means no readable
// file. The setting is spliced in unescaped, so it must hold no quotes or backslashes.
std::optional<std::string> file(const std::string& setting) { return "{\"setting\":\"" + setting + "\"}"; }

TEST(CompositingDecision, Table) {
  // The values of `in` are, in order: two override variables, the flag, whether there is a
  // directory, the file's text and the detection. {} is an unset variable, while "" is one set to
  // nothing, which still counts as an override and gives fast. An empty `written` means the stored
  // setting must be left alone. The trial row shows both halves of a trial: fast runs now, and
  // "auto" is stored, so the next start finds no trial.
  struct Case {
    const char* name;
    Inputs in;
    const char* active;
    bool env_override, trial;
    std::optional<std::string> written;
    std::optional<std::string> env;  // variable set to "1"
  } cases[] = {
      {"false in capitals with spaces is fast", {" FALSE ", {}, false, true, file("safe"), "vm"}, "fast", true, false, {}, {}},
      {"yes is safe", {"yes", {}, false, true, {}, {}}, "safe", true, false, {}, {}},
      {"empty is fast", {"", {}, false, true, {}, "nvidia"}, "fast", true, false, {}, {}},
      {"only the first variable is examined", {"1", "0", false, true, {}, {}}, "safe", true, false, {}, {}},
      {"flag with FORCE_SHM=0: fast now, safe stored", {{}, "0", true, true, {}, {}}, "fast", true, false, "safe", {}},
      {"override leaves a pending trial pending", {{}, "1", false, true, file("fast-trial"), {}}, "safe", true, false, {}, {}},
      {"flag forces safe", {{}, {}, true, true, file("fast"), {}}, "safe", false, false, "safe", compositing::kForceShm},
      {"no directory reads as auto", {{}, {}, false, false, {}, "vm"}, "safe", false, false, {}, compositing::kDisableDmabuf},
      {"unreadable file reads as auto", {{}, {}, false, true, {}, {}}, "fast", false, false, {}, {}},
      {"stored safe, nothing detected", {{}, {}, false, true, file("safe"), {}}, "safe", false, false, {}, compositing::kForceShm},
      {"stored fast beats detection", {{}, {}, false, true, file("fast"), "raspberry-pi"}, "fast", false, false, {}, {}},
      {"fast trial runs fast once", {{}, {}, false, true, file("fast-trial"), "nvidia"}, "fast", false, true, "auto", {}},
      {"auto on a Raspberry Pi", {{}, {}, false, true, file("auto"), "raspberry-pi"}, "safe", false, false, {}, compositing::kForceShm},
      {"auto in a VM", {{}, {}, false, true, file("auto"), "vm"}, "safe", false, false, {}, compositing::kDisableDmabuf},
      {"capitals read as auto", {{}, {}, false, true, file("FAST"), {}}, "fast", false, false, {}, {}},
  };
  for (const auto& c : cases) {
    auto d = compositing::decide(c.in);
    EXPECT_EQ(d.active, c.active) << c.name;
    EXPECT_EQ(d.env_override, c.env_override) << c.name;
    EXPECT_EQ(d.trial_active, c.trial) << c.name;
    EXPECT_EQ(d.write_setting, c.written) << c.name;
    // ASSERT guards the dereferences below it. It also ends the whole test, so rows after a
    // failing one are not run.
    if (c.env) {
      ASSERT_TRUE(d.set_env) << c.name;
      EXPECT_EQ(d.set_env->first, *c.env) << c.name;
      EXPECT_EQ(d.set_env->second, "1") << c.name;
    } else {
      EXPECT_FALSE(d.set_env) << c.name;
    }
  }
}

TEST(CompositingDecision, SettingFile) {
  // The value must match exactly in case and type: "Fast" and 1 both fall back to auto, as do a
  // bare string and broken JSON. Extra keys are ignored.
  for (auto [text, setting] : std::initializer_list<std::pair<const char*, const char*>>{
           {"{\"setting\":\"safe\"}", "safe"},
           {"{\"setting\":\"fast-trial\",\"other\":1}", "fast-trial"},
           {"{\"setting\":\"Fast\"}", "auto"},
           {"{\"setting\":1}", "auto"},
           {"\"safe\"", "auto"},
           {"{}", "auto"},
           {"not json", "auto"},
       })
    EXPECT_EQ(compositing::parse_setting_file(text), setting) << text;
}

TEST(CompositingDecision, VmMarkers) {
  // A marker may sit anywhere in the text: "Standard PC (KVM)" matches through its last word,
  // since the detection test below shows that "Standard PC" alone does not.
  for (auto t : {"QEMU", "Standard PC (KVM)", "VMware, Inc.", "innotek GmbH", "Parallels Software", "Microsoft Virtual Machine"})
    EXPECT_TRUE(compositing::contains_vm_marker(t)) << t;
  for (auto t : {"LENOVO", "Dell Inc.", ""}) EXPECT_FALSE(compositing::contains_vm_marker(t)) << t;
}

// Gives each test an empty directory to pass where detection would otherwise read the real root.
// The process id and test name in the path keep tests running side by side out of each other's
// files.
class FakeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tamo-root-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a killed run may have left a tree under this very name; its files
    // would be detected as if planted here.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the caller's next line reads it.
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  fs::path root;
};

// Markers are added from the weakest to the strongest and earlier ones stay in place, so each new
// answer proves precedence and not just recognition.
TEST_F(FakeRoot, DetectionFirstMatchWins) {
  EXPECT_EQ(compositing::detect(root), std::nullopt);
  put("sys/class/dmi/id/product_name", "  Standard PC (Q35 + ICH9, 2009) \n");
  EXPECT_EQ(compositing::detect(root), std::nullopt);
  put("sys/class/dmi/id/sys_vendor", "  QEMU\n");
  EXPECT_EQ(compositing::detect(root), "vm");
  // An empty file is enough here: its presence decides, not its text.
  put("proc/driver/nvidia/version", "");
  EXPECT_EQ(compositing::detect(root), "nvidia");
  // Device tree strings end in NUL bytes. The explicit length, 30 characters and two NULs, keeps
  // them in the file; without it the string would stop at the first.
  put("proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0\0", 32));
  EXPECT_EQ(compositing::detect(root), "raspberry-pi");
  // This text does not count as a Raspberry Pi, and the search goes on to the next marker instead
  // of ending with no answer.
  put("proc/device-tree/model", std::string("raspberry pi\xff\0", 14));
  EXPECT_EQ(compositing::detect(root), "nvidia");
}

TEST_F(FakeRoot, WriteSettingIsCompactAndCreatesParents) {
  compositing::write_setting(root / "a/b", "auto");
  std::ifstream in(root / "a/b/compositing.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\"setting\":\"auto\"}");
  EXPECT_EQ(text.size(), 18u);
}

// The start takes the setting's temporary that a killed run left, and nothing else beside it.
TEST_F(FakeRoot, StartSweepsOnlyTheSettingsDeadTemporary) {
  const fs::path config = root / "config";
  // Also creates the folder, so it comes before put(). It holds the lock on the live temporary
  // until the test ends and must therefore outlive initialize().
  tamo_test::PlantedTemps temps(config / "tamo-sweep" / "compositing.json");
  put("config/tamo-sweep/compositing.json", R"({"setting":"fast"})");
  const char* was = std::getenv("XDG_CONFIG_HOME");
  // Copied because the pointer from getenv() may no longer be valid once setenv() changes the
  // variable.
  const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  compositing::initialize("tamo-sweep", {"tamo"}, root / "machine");
  if (saved)
    setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  // The setting itself is left out of the listing, so the two lists match only if the dead
  // temporary is gone and each lookalike and the locked file remain.
  EXPECT_EQ(temps.names({"compositing.json"}), temps.expected());
  std::ifstream in(config / "tamo-sweep/compositing.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), R"({"setting":"fast"})");
}

TEST(CompositingState, ReplyBeforeAndAfterStart) {
  // With no recorded start the reply falls back to fast with no detection. Comparing the dumped
  // text also pins the key names and the explicit null.
  EXPECT_EQ(compositing::state_reply(nullptr, "auto").dump(),
            R"({"active":"fast","detection":null,"envOverride":false,"platformSupported":true,"setting":"auto","trialActive":false})");
  // `active` comes from the start and `setting` from the argument, so the two may differ: here
  // safe is running while fast is stored.
  compositing::StartupState s{"safe", "vm", false, true};
  EXPECT_EQ(compositing::state_reply(&s, "fast").dump(),
            R"({"active":"safe","detection":"vm","envOverride":false,"platformSupported":true,"setting":"fast","trialActive":true})");
}

}  // namespace
