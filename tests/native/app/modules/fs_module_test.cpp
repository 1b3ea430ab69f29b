// The file module's operations: what may be read, how writes survive a full disk, and what a
// recursive remove may take.
#include "app/modules/fs_module.hpp"
#include "planted_temps.hpp"
#include "small_disk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace files = app::modules::files;
using app::modules::ModuleError;

// A file that cannot be opened reads as empty text without an exception, so tests that care about
// existence check it separately.
std::string read(const fs::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p, std::ios::binary).rdbuf();
  return ss.str();
}

// Missing parent folders are created first, so a test can plant a nested path in one call; an
// existing file is overwritten.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The failure text of fn, or "" when it succeeded.
template <class Fn>
std::string failure(Fn fn) {
  // Only ModuleError is turned into text. Another kind of exception passes through to the caller
  // and is not mistaken for a refusal.
  try {
    fn();
  } catch (const ModuleError& e) {
    return e.what();
  }
  return "";
}

// Lists the names directly inside dir except keep, each followed by a space. An empty result means
// that no temporary file was left beside the target.
std::string leftovers(const fs::path& dir, const fs::path& keep) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path() != keep) out += e.path().filename().string() + " ";
  return out;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tamo-files-XXXXXX";
    root_ = fs::path(mkdtemp(tmpl));
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights on the root again so that its entries can be removed. Errors go
    // to ec, so cleaning up does not throw.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(Files, OnlyRegularFilesAreRead) {
  put(root_ / "a.txt", "text");
  fs::create_directory(root_ / "folder");
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(files::read_regular(root_ / "a.txt"), "text");
  const std::pair<const char*, const char*> refused[] = {
      {"folder", "it is a directory, not a file"},
      {"pipe", "it is not a regular file"},  // would block forever if opened for reading
      {"missing", "No such file or directory"},
  };
  for (auto [name, why] : refused) {
    std::string text = failure([&] { files::read_regular(root_ / name); });
    // The message has to name the full path as well as the reason.
    EXPECT_NE(text.find((root_ / name).string()), std::string::npos) << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
  }
}

TEST_F(Files, ReplaceKeepsPermissionsAndRefusals) {
  const fs::path f = root_ / "notes.txt";
  put(f, "old");
  // 0640 differs from what a new file would usually get, for example 0644 under a umask of 022, so
  // a replacement that lost the old mode would show below.
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  files::replace(f, "new", true);
  EXPECT_EQ(read(f), "new");
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // The mask removes the file type bits: 0100640 & 07777 leaves 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(leftovers(root_, f), "");

  // A read-only file stays read-only: the rename must not slip past its mode.
  ASSERT_EQ(chmod(f.c_str(), 0440), 0);
  if (access(f.c_str(), W_OK) != 0) {  // not when the tests run with root's powers
    EXPECT_NE(failure([&] { files::replace(f, "x", true); }).find("Permission denied"), std::string::npos);
    EXPECT_EQ(read(f), "new");
  }
  // With false as the last argument a missing target is an error, and the refused call must not
  // leave a new file behind.
  EXPECT_NE(failure([&] { files::replace(root_ / "absent.txt", "x", false); }).find("No such file"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "absent.txt"));
  fs::create_directory(root_ / "dir");
  EXPECT_NE(failure([&] { files::replace(root_ / "dir", "x", true); }).find("is a directory"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root_ / "dir"));
}

// A write of a file first takes what a killed write of that same file left beside it.
TEST_F(Files, ReplaceTakesOnlyTheFilesOwnDeadTemporary) {
  const fs::path f = root_ / "export" / "list.m3u";
  tamo_test::PlantedTemps temps(f);
  files::replace(f, "#EXTM3U\n", true);
  EXPECT_EQ(read(f), "#EXTM3U\n");
  EXPECT_EQ(temps.names({"list.m3u"}), temps.expected());
}

TEST_F(Files, AppendAddsToTheEnd) {
  const fs::path f = root_ / "log.txt";
  // log.txt does not exist yet, so the first call creates it because of the true; the second adds
  // to it. With false a missing file is refused.
  files::append(f, "one\n", true);
  files::append(f, "two\n", true);
  EXPECT_EQ(read(f), "one\ntwo\n");
  EXPECT_NE(failure([&] { files::append(root_ / "none.txt", "x", false); }).find("No such file"), std::string::npos);
}

// Writes on a disk that fills up midway: the old file comes through whole.
TEST_F(Files, AFullDiskKeepsTheOldFile) {
  const fs::path disk = root_ / "disk";
  fs::create_directory(disk);
  // The body reports its findings as text, and the expectations are checked on run.output after
  // the run has ended.
  auto run = tamo_test::run_on_small_disk(disk, "64k", [&] {
    const fs::path f = disk / "playlist.m3u";
    const std::string old = "#EXTM3U\n#EXTINF:-1,One\nhttp://h/1\n";
    put(f, old);
    // 256 KiB is four times the disk's 64k, so this cannot fit even on an empty disk, while the
    // short old playlist can.
    const std::string big(256 * 1024, 'x');
    std::ostringstream out;
    out << "replace: " << failure([&] { files::replace(f, big, true); }) << "\n";
    out << "after replace: " << (read(f) == old ? "old" : "changed") << "\n";
    out << "left: [" << leftovers(disk, f) << "]\n";
    // This starts from the file the failed replace left, so the check after it relies on the old
    // text having survived. The append writes to the file itself and must cut it back to its old
    // length, as its message says.
    out << "append: " << failure([&] { files::append(f, big, true); }) << "\n";
    out << "after append: " << (read(f) == old ? "old" : "changed") << "\n";
    // fresh.txt did not exist before, so a failed append has to take the new file away again and
    // not leave a partial one.
    out << "new: " << failure([&] { files::append(disk / "fresh.txt", big, true); }) << "\n";
    out << "fresh exists: " << fs::exists(disk / "fresh.txt") << "\n";
    return out.str();
  });
  // A machine without these namespaces cannot mount the small disk, which counts as a skip and not
  // as a failure.
  if (!run.ran) GTEST_SKIP() << "no user and mount namespaces here: " << run.output;
  ASSERT_FALSE(run.body_threw) << run.output;
  const std::string& o = run.output;
  EXPECT_NE(o.find("replace: failed to write file at path: " + (disk / "playlist.m3u").string() +
                   " with error: No space left on device; the file keeps its previous content"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("after replace: old"), std::string::npos) << o;
  EXPECT_NE(o.find("left: []"), std::string::npos) << o;
  EXPECT_NE(o.find("append: failed to write file at path: " + (disk / "playlist.m3u").string() +
                   " with error: No space left on device; the file is cut back to its previous length"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find("after append: old"), std::string::npos) << o;
  EXPECT_NE(o.find("new: failed to write"), std::string::npos) << o;
  EXPECT_NE(o.find("fresh exists: 0"), std::string::npos) << o;
}

class RemoveTree : public Files {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because home_ is built from the root_ it creates.
    Files::SetUp();
    home_ = root_ / "home";
    fs::create_directories(home_);
    scope_.allow = {{{"path", "$HOME/**"}},
                    {{"path", "$HOME/.xtream-meta/**"}},
                    {{"path", "$HOME/*/.xtream-meta"}},
                    {{"path", "$HOME/*/.xtream-meta/**"}}};
    // $HOME stands for the temporary folder here, so the patterns do not refer to the home of the
    // user who runs the tests.
    vars_["$HOME"] = home_;
  }
  // The grant is made anew on each call from the current members, so a folder added to picked_
  // counts from the next call on.
  app::modules::PathGrant grant() const { return app::modules::PathGrant(scope_, vars_, picked_); }
  fs::path home_;
  app::ScopeValues scope_;
  app::PathVars vars_;
  app::PickedPaths picked_;
};

TEST_F(RemoveTree, TheWholeTreeIsCheckedFirst) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // relative to the folder removed
    const char* refusal;             // "" when it is removed
  };
  const Case cases[] = {
      {"plain", {"a.mp4", "sub/b.mp4", "sub/deeper/c.nfo"}, ""},
      {"git", {"a.mp4", "z/.git/config"}, "/z/.git is a hidden folder the scope does not name; nothing was removed"},
      {"dotfile", {"a.mp4", ".nomedia"}, "/.nomedia is outside the allowed scope; nothing was removed"},
  };
  for (const auto& c : cases) {
    const fs::path dir = home_ / c.name;
    for (const char* f : c.files) put(dir / f, "x");
    std::string text = failure([&] { files::remove_tree(dir, grant()); });
    if (*c.refusal) {
      EXPECT_NE(text.find("failed to remove path: " + dir.string() + " with error: " + dir.string() + c.refusal),
                std::string::npos)
          << text;
      // Files that are in scope must survive too. A remove that checked entries only as it reached
      // them could have taken a.mp4 before it met z/.git.
      for (const char* f : c.files) EXPECT_TRUE(fs::exists(dir / f)) << c.name << ": lost " << f;
    } else {
      EXPECT_EQ(text, "") << c.name;
      EXPECT_FALSE(fs::exists(dir)) << c.name;
    }
  }
}

TEST_F(RemoveTree, ANamedHiddenFolderGoesAndLinksAreNotFollowed) {
  put(home_ / ".xtream-meta" / "old" / "movie.json", "{}");
  files::remove_tree(home_ / ".xtream-meta" / "old", grant());
  EXPECT_FALSE(fs::exists(home_ / ".xtream-meta" / "old"));
  put(home_ / "show" / "s01e01.mkv", "x");
  put(home_ / "show" / ".xtream-meta" / "s01e01.json", "{}");
  files::remove_tree(home_ / "show", grant());
  EXPECT_FALSE(fs::exists(home_ / "show"));

  put(root_ / "elsewhere" / "keep.txt", "keep");
  put(home_ / "links" / "a.txt", "x");
  // The link leads out of the home folder. Removing links must delete the link itself and leave
  // keep.txt at its target.
  fs::create_directory_symlink(root_ / "elsewhere", home_ / "links" / "to-elsewhere");
  files::remove_tree(home_ / "links", grant());
  EXPECT_FALSE(fs::exists(home_ / "links"));
  EXPECT_EQ(read(root_ / "elsewhere" / "keep.txt"), "keep");
}

// The folder the user picked is theirs to change, but a recursive remove still stops at the
// hidden folders inside it, as it would in the user's home.
TEST_F(RemoveTree, APickedFolderStopsAtHiddenFolders) {
  // This folder lies beside home_, not below it, so no pattern reaches it and only the user's pick
  // grants access.
  const fs::path picked = root_ / "usb" / "tv";
  put(picked / "a.mp4", "x");
  put(picked / ".keep", "x");
  picked_.add_folder(picked);
  const fs::path sub = picked / "season";
  put(sub / ".cache" / "thumb.jpg", "x");
  EXPECT_NE(failure([&] { files::remove_tree(sub, grant()); }).find("is a hidden folder the scope does not name"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(sub / ".cache" / "thumb.jpg"));
  fs::remove_all(sub / ".cache");
  // With .cache gone the whole picked folder may go, itself included. The hidden file .keep does
  // not stop it, unlike .nomedia under the home scope, which makes the remove refuse.
  files::remove_tree(picked, grant());
  EXPECT_FALSE(fs::exists(picked));
}

TEST_F(RemoveTree, TheBaseOfTheScopeIsNotInIt) {
  // "$HOME/**" reaches what is below the home folder, so neither a remove nor any other call
  // reaches the home folder itself.
  put(home_ / "a.txt", "x");
  EXPECT_THROW(app::modules::scoped_path(grant(), home_.string()), ModuleError);
  // The detour through sub and back names the home folder again and must be refused like the plain
  // spelling.
  EXPECT_THROW(app::modules::scoped_path(grant(), (home_ / "sub" / "..").string()), ModuleError);
  // A file below the home folder passes with the same grant, so the two refusals above are not due
  // to a grant that refuses everything.
  EXPECT_EQ(app::modules::scoped_path(grant(), (home_ / "a.txt").string()), home_ / "a.txt");
  EXPECT_TRUE(fs::exists(home_ / "a.txt"));
}

}  // namespace
