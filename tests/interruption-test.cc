// Runs of abrlayers stopped by SIGINT, SIGTERM or SIGHUP at many points:
// each from a seeded generator, with a brush file of its own, one of the
// commands that write (export in each format, over an earlier export, into
// several sub-folders, from standard input; sheet), and the signal sent from
// outside after a seeded delay or raised by the tool at a seeded safe point
// (ABRLAYERS_TEST_SIGNAL, a setting for tests only). After every run:
// - the tool ended by that signal (a shell shows 128 + N), or it had
//   finished before the signal and exited with 0;
// - every target is as it was before the run, or complete and valid: the
//   files image.json names and no other export file, each PNG decoding at
//   its size, each .gbr and the .gih as long as their headers say (and the
//   .gih holding the cells image.json names, each of its size);
// - nothing temporary is left: no hidden staging folder or temporary file
//   beside the targets or in them, and $TMPDIR (a fresh folder) is empty.
// Also: exports that meet in one folder or in folders that nest, links planted in a target while
// an export runs, and the bounds of the standard-input copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abr-builder.h"
#include "load-helpers.h"
#include "output/safe-output.h"

#ifndef ABRLAYERS_PATH
#error "ABRLAYERS_PATH names the abrlayers binary under test"
#endif

namespace {

namespace fs = std::filesystem;
using abr_builder::Bytes;
using load_helpers::TempDir;
using namespace std::chrono_literals;

std::string read_file(const fs::path &p) {
  // A process's files under /proc go with it, even while they are read
  // (libstdc++ then throws from the read): such a file reads as empty.
  try {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure &) {
    return "";
  }
}

// --- Running the tool ----------------------------------------------------------------

struct Launch {
  std::vector<std::string> args;
  std::string cwd, tmpdir;
  std::string test_signal;  // ABRLAYERS_TEST_SIGNAL, or empty
  std::optional<Bytes> stdin_bytes;
  int hold_ms = 0;  // the pipe stays open so long after its bytes, as (cat F; sleep)
  // When set, the pipe stays open until it is true (at most 60 s).
  std::shared_ptr<std::atomic<bool>> release;
  std::string stdin_file;      // standard input read from this file instead
  int stdin_fd = -1;           // or from this descriptor, shared with the test
  bool stdout_closed = false;  // standard output a pipe nobody reads
  int stdout_fd = -1;          // or this descriptor, shared with the test
};

struct Child {
  pid_t pid = -1;
  std::string out_path, err_path;
  std::thread feeder;
};

Child start(const Launch &r, const std::string &logs) {
  static int serial = 0;
  Child c;
  c.out_path = logs + "/out-" + std::to_string(serial);
  c.err_path = logs + "/err-" + std::to_string(serial++);
  int in[2] = {-1, -1};
  // Close-on-exec: no other child may hold the pipe open.
  if (r.stdin_bytes && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_text = {ABRLAYERS_PATH};
  argv_text.insert(argv_text.end(), r.args.begin(), r.args.end());
  std::vector<char *> argv;
  for (auto &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  c.pid = fork();
  if (c.pid == 0) {
    // As a shell starts a command: the feeders here ignore SIGPIPE.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    if (chdir(r.cwd.c_str()) != 0) _exit(127);
    setenv("TMPDIR", r.tmpdir.c_str(), 1);
    if (!r.test_signal.empty()) setenv("ABRLAYERS_TEST_SIGNAL", r.test_signal.c_str(), 1);
    int fd0 = r.stdin_bytes     ? in[0]
              : r.stdin_fd >= 0 ? r.stdin_fd
                                : open(r.stdin_file.empty() ? "/dev/null" : r.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
    dup2(fd0, 0);
    int fd1 = open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int fd2 = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (r.stdout_fd >= 0) fd1 = r.stdout_fd;
    if (r.stdout_closed) {
      int gone[2];
      if (pipe(gone) != 0) _exit(127);
      close(gone[0]);
      fd1 = gone[1];
    }
    dup2(fd1, 1);
    dup2(fd2, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (r.stdin_bytes) {
    close(in[0]);
    c.feeder =
        std::thread([fd = in[1], bytes = *r.stdin_bytes, hold = r.release ? 60000 : r.hold_ms, release = r.release] {
          signal(SIGPIPE, SIG_IGN);
          for (size_t done = 0; done < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
          }
          // Held open, unless the reader has gone.
          pollfd p{fd, 0, 0};
          for (int waited = 0; waited < hold && !(release && *release) && poll(&p, 1, 10) == 0; waited += 10) {
          }
          close(fd);
        });
  }
  return c;
}

// The wait status; a run that takes more than 60 s is killed and fails.
int finish(Child &c) {
  int status = 0;
  for (int i = 0; i < 6000; i++) {
    if (waitpid(c.pid, &status, WNOHANG) == c.pid) break;
    if (i == 5999) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      ADD_FAILURE() << "the tool did not end";
    }
    std::this_thread::sleep_for(10ms);
  }
  if (c.feeder.joinable()) c.feeder.join();
  return status;
}

// True while `pid` has not ended (it is not waited for here).
bool running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string status_text(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

// --- What a target may hold ---------------------------------------------------------

// Every name under `dir` (recursively, links not followed) with its content,
// or "->" and the link's target, or "/" for a folder.
using Tree = std::map<std::string, std::string>;

Tree tree(const fs::path &dir) {
  Tree t;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return t;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().lexically_relative(dir).string();
    if (it->is_symlink())
      t[name] = "->" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      t[name] = "/";
    else
      t[name] = read_file(it->path());
  }
  return t;
}

uint32_t be32(const std::string &b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("short");
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

// One GIMP brush at `at`: its size, checked against the bytes there.
void check_gbr(const std::string &b, size_t &at, int width, int height) {
  uint32_t header = be32(b, at), w = be32(b, at + 8), h = be32(b, at + 12), bytes = be32(b, at + 16);
  if (b.compare(at + 20, 4, "GIMP") != 0) throw std::runtime_error("no GIMP magic");
  if (width >= 0 && (int(w) != width || int(h) != height)) throw std::runtime_error("size differs from image.json");
  size_t end = at + header + size_t(w) * h * bytes;
  if (header < 29 || end > b.size()) throw std::runtime_error("shorter than its header says");
  at = end;
}

void check_png(const fs::path &p, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, p.c_str())) throw std::runtime_error("not a PNG: " + p.string());
  std::vector<uint8_t> buf(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr))
    throw std::runtime_error("PNG does not decode: " + p.string());
  if (width >= 0 && (int(image.width) != width || int(image.height) != height))
    throw std::runtime_error("PNG size differs from image.json: " + p.string());
}

bool is_export_name(const std::string &n) {
  return n == "image.json" || n == "image.gih" || n == "image.gih.part" || n.rfind("layer-", 0) == 0 ||
         n.rfind("computed-", 0) == 0;
}

// A complete export in `dir`: image.json parses, names files that are all
// there and valid, and no other export file is there. Throws what is wrong.
void check_complete(const fs::path &dir) {
  nlohmann::json j = nlohmann::json::parse(read_file(dir / "image.json"));
  std::set<std::string> named = {"image.json"};
  // The size of each cell of the image pipe, as image.json gives it.
  std::map<int, std::pair<int, int>> cells_named;
  auto cell = [&](const nlohmann::json &entry) {
    if (!cells_named.emplace(int(entry["cell"]), std::pair<int, int>(entry["width"], entry["height"])).second)
      throw std::runtime_error("two entries of one cell");
  };
  for (const auto &l : j["layers"]) {
    std::string f = l["file"];
    named.insert(f);
    if (f == "image.gih") {
      cell(l);
    } else if (f.ends_with(".gbr")) {
      std::string b = read_file(dir / f);
      size_t at = 0;
      check_gbr(b, at, l["width"], l["height"]);
      if (at != b.size()) throw std::runtime_error(f + " is longer than its brush");
    } else {
      check_png(dir / f, l["width"], l["height"]);
    }
  }
  if (j.contains("computed_presets"))
    for (const auto &p : j["computed_presets"])
      if (p.contains("file")) {
        std::string f = p["file"];
        named.insert(f);
        if (f == "image.gih") {
          cell(p);
        } else if (f.ends_with(".png")) {
          check_png(dir / f, p["width"], p["height"]);
        } else {
          std::string b = read_file(dir / f);
          size_t at = 0;
          check_gbr(b, at, p["width"], p["height"]);
          if (at != b.size()) throw std::runtime_error(f + " is longer than its brush");
        }
      }
  if (!cells_named.empty()) {
    std::string b = read_file(dir / "image.gih");
    size_t line1 = b.find('\n'), line2 = line1 == std::string::npos ? line1 : b.find('\n', line1 + 1);
    if (line2 == std::string::npos) throw std::runtime_error("image.gih has no header");
    int cells = std::stoi(b.substr(line1 + 1));
    if (cells != int(cells_named.size()) || cells_named.rbegin()->first != cells - 1)
      throw std::runtime_error("image.gih holds other cells than image.json names");
    size_t at = line2 + 1;
    for (int i = 0; i < cells; i++) check_gbr(b, at, cells_named[i].first, cells_named[i].second);
    if (at != b.size()) throw std::runtime_error("image.gih is longer than its cells");
  }
  std::set<std::string> there;
  for (const auto &e : fs::directory_iterator(dir))
    if (is_export_name(e.path().filename().string())) there.insert(e.path().filename().string());
  if (there != named) throw std::runtime_error("the export files there are not those image.json names");
}

// Nothing temporary anywhere under `dir`.
std::vector<std::string> leftovers(const fs::path &dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string n = it->path().filename().string();
    if (n.rfind(".abrlayers-", 0) == 0 || n.ends_with(".part")) found.push_back(it->path().string());
  }
  return found;
}

// --- Brush files -----------------------------------------------------------------------

// A file of `n` sampled brushes of random sizes, grainy so that encoding
// takes a while: version 2 with names, or version 6 with a preset per
// sample and a few computed presets.
Bytes brush_file(std::mt19937 &rng, int n) {
  std::uniform_int_distribution<int> side(16, 300);
  std::vector<abr_builder::Brush> brushes;
  for (int i = 0; i < n; i++) {
    int w = side(rng), h = side(rng);
    brushes.push_back(abr_builder::brush(w, h, abr_builder::pattern(size_t(w) * h, rng()), 8, rng() % 2));
  }
  if (rng() % 2) {
    std::vector<Bytes> records;
    for (size_t i = 0; i < brushes.size(); i++) {
      records.push_back(abr_builder::v12_sampled(2, brushes[i], u"Tip " + std::u16string(1, u'A' + i % 26)));
      if (rng() % 8 == 0) records.push_back(abr_builder::v12_computed());
    }
    return abr_builder::v12_file(2, static_cast<int16_t>(records.size()), records);
  }
  namespace d = abr_builder::desc;
  std::vector<Bytes> presets;
  std::vector<std::string> ids;
  for (size_t i = 0; i < brushes.size(); i++) {
    ids.push_back("id-" + std::to_string(i) + "-" + std::to_string(rng()));
    presets.push_back(
        d::preset(u"Preset " + std::u16string(1, u'a' + i % 26), "sampledBrush", d::tip(30, 25, 0, 100, ids.back())));
  }
  for (int i = 0; i < 3; i++)
    presets.push_back(d::preset(u"Drawn", "computedBrush", d::tip(20 + 40 * i, 25, 30, 60, "", 50)));
  return abr_builder::v6_preset_file(2, d::presets_section(presets), brushes, ids);
}

// --- The runs ----------------------------------------------------------------------------

enum class Kind {
  export_new,
  export_into_empty,
  export_force,
  export_several,
  export_several_force,
  export_stdin,
  sheet,
  sheet_stdin
};

struct Scenario {
  const char *name;
  Kind kind;
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

class InterruptionTest : public testing::TestWithParam<Scenario> {};

TEST_P(InterruptionTest, LeavesEachTargetAsItWasOrCompleteAndNothingTemporary) {
  const Scenario sc = GetParam();
  std::mt19937 rng(20240617u + static_cast<unsigned>(sc.kind));
  const int kRuns = 14;
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  const char *kFormats[] = {"png", "alpha", "gbr", "gih"};
  int interrupted = 0, stopped_at_safe_point = 0;
  for (int run = 0; run < kRuns; run++) {
    TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tmp");
    fs::create_directories(d / "logs");
    fs::create_directories(d / "work");
    const fs::path w = d / "work";
    std::vector<std::string> files;
    int count = (sc.kind == Kind::export_several || sc.kind == Kind::export_several_force) ? 3 : 1;
    int brushes = 0;
    for (int i = 0; i < count; i++) {
      files.push_back("set" + std::to_string(i) + ".abr");
      int n = 8 + static_cast<int>(rng() % 24);
      brushes += n;
      abr_builder::write_file((w / files.back()).string(), brush_file(rng, n));
    }
    const std::string format = kFormats[rng() % 4];
    const bool computed = rng() % 2;
    Launch r;
    r.cwd = w.string();
    r.tmpdir = (d / "tmp").string();
    auto export_args = [&](std::vector<std::string> inputs, bool force) {
      std::vector<std::string> a = {"export", "--format=" + format};
      if (computed) a.push_back("--computed");
      if (force) a.push_back("--force");
      a.insert(a.end(), inputs.begin(), inputs.end());
      a.push_back("out");
      return a;
    };
    // What stands there before the run.
    auto earlier = [&](std::vector<std::string> args) {
      Launch before = r;
      before.args = std::move(args);
      Child c = start(before, (d / "logs").string());
      ASSERT_EQ(finish(c), 0) << read_file(c.err_path);
      abr_builder::write_file((w / "out/notes.txt").string(), {1, 2, 3});  // the user's, kept
    };
    bool sheet = sc.kind == Kind::sheet || sc.kind == Kind::sheet_stdin;
    switch (sc.kind) {
      case Kind::export_new:
        r.args = export_args(files, false);
        break;
      case Kind::export_into_empty:
        fs::create_directory(w / "out");
        fs::permissions(w / "out", fs::perms(0750));
        r.args = export_args(files, false);
        break;
      case Kind::export_force:
        abr_builder::write_file((w / "old.abr").string(), brush_file(rng, 5));
        earlier({"export", "--format=" + std::string(kFormats[rng() % 4]), "old.abr", "out"});
        r.args = export_args(files, true);
        break;
      case Kind::export_several:
        r.args = export_args(files, false);
        break;
      case Kind::export_several_force:
        earlier({"export", files[0], files[2], "out"});
        r.args = export_args(files, true);
        break;
      case Kind::export_stdin:
        r.args = export_args({"-"}, false);
        break;
      case Kind::sheet:
      case Kind::sheet_stdin:
        r.args = {"sheet", sc.kind == Kind::sheet ? files[0] : "-", "out.png"};
        if (rng() % 2) {  // an earlier one, which --force replaces
          abr_builder::write_file((w / "out.png").string(), {9, 9, 9});
          r.args.insert(r.args.begin() + 1, "--force");
        }
        if (computed) r.args.insert(r.args.begin() + 1, "--computed");
        break;
    }
    if (sc.kind == Kind::export_stdin || sc.kind == Kind::sheet_stdin) {
      std::string bytes = read_file(w / files[0]);
      r.stdin_bytes = Bytes(bytes.begin(), bytes.end());
      r.hold_ms = rng() % 2 ? 300 : 0;
    }
    const Tree before = tree(w);
    const int sig = kSignals[rng() % 3];
    const bool from_outside = rng() % 2;
    // Each brush is two safe points at least: a run stopped there always
    // stops before its end.
    if (!from_outside) stopped_at_safe_point++;
    if (!from_outside) r.test_signal = std::to_string(sig) + "@" + std::to_string(1 + rng() % (2 * brushes));
    SCOPED_TRACE("run " + std::to_string(run) + ": " + testing::PrintToString(r.args) + " signal " +
                 std::to_string(sig) + (from_outside ? " from outside" : " at safe point " + r.test_signal));

    Child c = start(r, (d / "logs").string());
    if (from_outside) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200000));
      kill(c.pid, sig);
    }
    int status = finish(c);
    const std::string err = read_file(c.err_path);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig) << err;
      interrupted++;
    } else if (!from_outside) {
      ADD_FAILURE() << "not stopped at its safe point: " << status_text(status) << "\n" << err;
    } else {
      EXPECT_EQ(status, 0) << status_text(status) << "\n" << err;  // done before the signal came
    }

    // Nothing temporary, in the targets, beside them or in TMPDIR.
    EXPECT_EQ(leftovers(w), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(d / "tmp"));
    // Every target as it was, or complete.
    const Tree after = tree(w);
    auto part = [](const Tree &t, const std::string &prefix) {
      Tree p;
      for (const auto &[name, content] : t)
        if (name == prefix || name.rfind(prefix + "/", 0) == 0) p[name] = content;
      return p;
    };
    std::vector<std::string> targets;
    if (sheet) {
      targets = {"out.png"};
    } else if (count == 1) {
      targets = {"out"};
    } else {
      for (const std::string &f : files) targets.push_back("out/" + f.substr(0, f.size() - 4));
    }
    for (const std::string &t : targets) {
      SCOPED_TRACE(t);
      if (part(after, t) == part(before, t)) continue;  // as it was
      if (sheet) {
        EXPECT_NO_THROW(check_png(w / t, -1, -1));
      } else {
        EXPECT_NO_THROW(check_complete(w / t)) << err;
      }
    }
    // The user's files (and the brush files) stay as they were.
    for (const auto &[name, content] : before)
      if (content != "/" && !is_export_name(fs::path(name).filename().string()) && name != "out.png") {
        EXPECT_EQ(after.count(name) ? after.at(name) : "(gone)", content) << name;
      }
    if (testing::Test::HasFailure()) break;
  }
  // Those stopped at a safe point and some of the others; the rest were
  // done before the signal came.
  EXPECT_GE(interrupted, stopped_at_safe_point);
  EXPECT_GE(stopped_at_safe_point, kRuns / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, InterruptionTest,
    testing::Values(Scenario{"export_into_a_new_folder", Kind::export_new},
                    Scenario{"export_into_an_empty_folder", Kind::export_into_empty},
                    Scenario{"export_force_over_an_earlier_one", Kind::export_force},
                    Scenario{"export_of_several_files", Kind::export_several},
                    Scenario{"export_of_several_files_force_over_earlier_ones", Kind::export_several_force},
                    Scenario{"export_from_standard_input", Kind::export_stdin}, Scenario{"sheet", Kind::sheet},
                    Scenario{"sheet_from_standard_input", Kind::sheet_stdin}),
    [](const testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// Waits until the tool has made its copy of standard input in `tmpdir`:
// by then an export holds its claim on its target. As long as a
// run may take (a loaded machine starts a sanitized tool slowly).
void wait_for_copy(const fs::path &tmpdir) {
  for (int i = 0; i < 6000 && fs::is_empty(tmpdir); i++) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(fs::is_empty(tmpdir));
}

struct Pair {
  TempDir dir;
  fs::path w = fs::path(dir.path()) / "work";
  Pair() {
    for (const char *f : {"work", "tmp-a", "tmp-b", "logs"}) fs::create_directories(fs::path(dir.path()) / f);
    std::mt19937 rng(7);
    abr_builder::write_file((w / "a.abr").string(), brush_file(rng, 6));
    abr_builder::write_file((w / "b.abr").string(), brush_file(rng, 9));
  }
  Launch launch(std::vector<std::string> args, const char *tmp) const {
    Launch r;
    r.args = std::move(args);
    r.cwd = w.string();
    r.tmpdir = (fs::path(dir.path()) / tmp).string();
    return r;
  }
  std::string logs() const { return (fs::path(dir.path()) / "logs").string(); }
  Bytes bytes(const char *name) const {
    std::string b = read_file(w / name);
    return Bytes(b.begin(), b.end());
  }
};

// Two exports into one new folder: the second waits for the first, then
// finds the folder taken (or, with --force, replaces the first's export
// whole); the two never mix their files.
TEST(ExportClaimTest, ExportsIntoOneFolderTakeTurns) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "plain");
    Pair p;
    std::vector<std::string> opts = force ? std::vector<std::string>{"--force"} : std::vector<std::string>{};
    auto args = [&](const std::string &file) {
      std::vector<std::string> a = {"export"};
      a.insert(a.end(), opts.begin(), opts.end());
      a.insert(a.end(), {file, "out"});
      return a;
    };
    // The first holds its claim while it reads standard input.
    Launch first = p.launch(args("-"), "tmp-a");
    first.stdin_bytes = p.bytes("a.abr");
    first.release = std::make_shared<std::atomic<bool>>(false);
    Child a = start(first, p.logs());
    wait_for_copy(first.tmpdir);
    Child b = start(p.launch(args("b.abr"), "tmp-b"), p.logs());
    // The first goes on once the second is waiting for it (or has ended).
    for (int i = 0; i < 6000 && read_file(b.err_path).find("waiting") == std::string::npos && running(b.pid); i++)
      std::this_thread::sleep_for(10ms);
    *first.release = true;
    int sa = finish(a), sb = finish(b);
    std::string ea = read_file(a.err_path), eb = read_file(b.err_path);
    EXPECT_EQ(sa, 0) << ea;
    EXPECT_NE(eb.find("abrlayers: waiting for another export into 'out' to end\n"), std::string::npos) << eb;
    nlohmann::json j = nlohmann::json::parse(read_file(p.w / "out/image.json"));
    if (force) {
      EXPECT_EQ(sb, 0) << eb;
      EXPECT_EQ(j["file"], "b.abr");
    } else {
      EXPECT_EQ(WEXITSTATUS(sb), 1) << eb;
      EXPECT_NE(eb.find("'out' is not empty"), std::string::npos) << eb;
      EXPECT_EQ(j["file"], "-");
    }
    EXPECT_NO_THROW(check_complete(p.w / "out"));
    EXPECT_EQ(leftovers(p.w), std::vector<std::string>{});
  }
  // Started at the same moment, in either order: one export, whole.
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    Pair p;
    Child a = start(p.launch({"export", "a.abr", "out"}, "tmp-a"), p.logs());
    Child b = start(p.launch({"export", "b.abr", "out"}, "tmp-b"), p.logs());
    int sa = finish(a), sb = finish(b);
    EXPECT_TRUE((sa == 0) != (sb == 0)) << read_file(a.err_path) << read_file(b.err_path);
    nlohmann::json j = nlohmann::json::parse(read_file(p.w / "out/image.json"));
    EXPECT_EQ(j["file"], sa == 0 ? "a.abr" : "b.abr");
    EXPECT_NO_THROW(check_complete(p.w / "out"));
    EXPECT_EQ(leftovers(p.w), std::vector<std::string>{});
  }
}

// An export waits while the test holds a claim on its target, on a folder
// that holds it, or on one inside it; not while it holds one on a sibling.
TEST(ExportClaimTest, ExportsIntoFoldersThatNestTakeTurnsAndSiblingsDoNot) {
  struct Case {
    const char *what;
    const char *held, *target;
    bool waits;
  };
  const Case cases[] = {
      {"siblings", "out/a", "out/b", false},
      {"one target", "T", "T", true},
      {"inside the held one", "T", "T/a", true},
      {"around the held one", "T/a", "T", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Pair p;
    fs::create_directories(p.w / "out");
    fs::create_directories(p.w / "T");
    auto claim = std::make_unique<abrlayers::safe_output::Claim>();
    auto made = std::make_unique<abrlayers::safe_output::MadeFolders>();
    ASSERT_TRUE(claim->take((p.w / c.held).string(), *made, {}).ok());
    ASSERT_TRUE(claim->held());
    Child e = start(p.launch({"export", "--force", "a.abr", c.target}, "tmp-a"), p.logs());
    const std::string line = "abrlayers: waiting for another export into '" + std::string(c.target) + "' to end\n";
    if (c.waits) {
      for (int i = 0; i < 6000 && read_file(e.err_path).find(line) == std::string::npos && running(e.pid); i++)
        std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(running(e.pid)) << read_file(e.err_path);
      made.reset();
      claim.reset();
    }
    int status = finish(e);
    std::string err = read_file(e.err_path);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("waiting") != std::string::npos, c.waits) << err;
    if (c.waits) {
      EXPECT_NE(err.find(line), std::string::npos) << err;
    }
    EXPECT_NO_THROW(check_complete(p.w / c.target));
    EXPECT_EQ(leftovers(p.w), std::vector<std::string>{});
  }
}

// Two exports whose targets nest, started together many times: T with two
// files (its sub-folders T/a and T/zz), and T/a itself, an earlier export.
// They take turns: each ends well, and every image.json names the files of
// its folder, never some of the other's.
TEST(ExportClaimTest, NestingExportsStartedTogetherNeverMixTheirFiles) {
  Pair p;
  std::mt19937 rng(23);
  fs::create_directories(p.w / "d1");
  fs::create_directories(p.w / "d2");
  abr_builder::write_file((p.w / "d1/a.abr").string(), brush_file(rng, 5));
  abr_builder::write_file((p.w / "d1/zz.abr").string(), brush_file(rng, 3));
  abr_builder::write_file((p.w / "d2/a.abr").string(), brush_file(rng, 8));
  Child first = start(p.launch({"export", "d2/a.abr", "T/a"}, "tmp-a"), p.logs());
  ASSERT_EQ(finish(first), 0) << read_file(first.err_path);
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    Child outer = start(p.launch({"export", "--force", "d1/a.abr", "d1/zz.abr", "T"}, "tmp-a"), p.logs());
    Child inner = start(p.launch({"export", "--force", "d2/a.abr", "T/a"}, "tmp-b"), p.logs());
    int so = finish(outer), si = finish(inner);
    ASSERT_EQ(so, 0) << read_file(outer.err_path);
    ASSERT_EQ(si, 0) << read_file(inner.err_path);
    for (const char *f : {"T/a", "T/zz"}) ASSERT_NO_THROW(check_complete(p.w / f)) << f;
    ASSERT_EQ(leftovers(p.w), std::vector<std::string>{});
  }
}

// Links put into the target while an export runs, with the names it is
// about to write: never written through. Without --force they make the
// target another export's, and this one is not moved there; with --force
// they are replaced by the export's files.
TEST(ExportClaimTest, LinksPlantedInTheTargetMeanwhileAreNeverWrittenThrough) {
  for (bool exists : {false, true})
    for (bool force : {false, true}) {
      SCOPED_TRACE(std::string(exists ? "an empty folder" : "a new folder") + (force ? " --force" : ""));
      Pair p;
      if (exists) fs::create_directory(p.w / "out");
      abr_builder::write_file((p.w / "victim.png").string(), {1, 2, 3});
      std::vector<std::string> args = {"export", "--format=gbr", "-", "out"};
      if (force) args.insert(args.begin() + 1, "--force");
      Launch r = p.launch(args, "tmp-a");
      r.stdin_bytes = p.bytes("b.abr");
      r.release = std::make_shared<std::atomic<bool>>(false);
      Child c = start(r, p.logs());
      wait_for_copy(r.tmpdir);
      fs::create_directories(p.w / "out");
      fs::create_symlink("../victim.png", p.w / "out/layer-000.gbr");
      fs::create_symlink("../absent.json", p.w / "out/image.json");
      fs::create_symlink((p.w / "victim.png").string(), p.w / "out/layer-001.gbr");
      *r.release = true;
      int status = finish(c);
      std::string err = read_file(c.err_path);
      EXPECT_EQ(read_file(p.w / "victim.png"), "\x01\x02\x03");
      EXPECT_FALSE(fs::exists(fs::symlink_status(p.w / "absent.json")));
      if (force) {
        EXPECT_EQ(status, 0) << err;
        EXPECT_NO_THROW(check_complete(p.w / "out"));
        for (const char *f : {"layer-000.gbr", "layer-001.gbr", "image.json"})
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.w / "out" / f))) << f;
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        EXPECT_NE(err.find("abrlayers: another export was written into 'out' meanwhile"), std::string::npos) << err;
        EXPECT_EQ(std::distance(fs::directory_iterator(p.w / "out"), {}), 3);  // the links, nothing else
      }
      EXPECT_EQ(leftovers(p.w), std::vector<std::string>{});
      EXPECT_TRUE(fs::is_empty(r.tmpdir));
    }
}

// The shell's own view: `(cat F; sleep) | abrlayers export - d` stopped by
// each signal gives the shell the status 128 + N, and leaves nothing. The
// pipe stays open until the test has sent the signal, however long it takes
// to find the tool: the sleep is the subshell itself, killed after.
TEST(InterruptionShellTest, ShellSeesStatus128PlusTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Pair p;
    std::string tool = ABRLAYERS_PATH;
    pid_t sh = fork();
    if (sh == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
      if (chdir(p.w.c_str()) != 0) _exit(127);
      setenv("TMPDIR", (fs::path(p.dir.path()) / "tmp-a").c_str(), 1);
      int out = open((p.logs() + "/sh").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      execl("/bin/sh", "sh", "-c", "(cat a.abr; exec sleep 60) | \"$0\" export - d; echo \"status $?\"", tool.c_str(),
            nullptr);
      _exit(127);
    }
    wait_for_copy(fs::path(p.dir.path()) / "tmp-a");
    // The tool is the shell's child that runs the tool's program.
    pid_t target = -1;
    std::vector<pid_t> others;  // the subshell, which sleeps
    for (const auto &e : fs::directory_iterator("/proc")) {
      if (e.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = read_file(e.path() / "stat");
      size_t close_paren = stat.rfind(')');
      if (close_paren == std::string::npos) continue;
      int ppid = 0;
      char state;
      if (sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2 || ppid != sh) continue;
      std::error_code ec;
      pid_t pid = std::stoi(e.path().filename());
      if (fs::read_symlink(e.path() / "exe", ec) == fs::canonical(tool))
        target = pid;
      else
        others.push_back(pid);
    }
    ASSERT_GT(target, 0);
    kill(target, sig);
    // Once the tool is gone, the sleep need not be waited for.
    for (int i = 0; i < 6000 && kill(target, 0) == 0 &&
                    read_file("/proc/" + std::to_string(target) + "/stat").find(") Z") == std::string::npos;
         i++)
      std::this_thread::sleep_for(10ms);
    for (pid_t o : others) kill(o, SIGKILL);
    int status = 0;
    waitpid(sh, &status, 0);
    EXPECT_EQ(read_file(p.logs() + "/sh"), "status " + std::to_string(128 + sig) + "\n");
    EXPECT_FALSE(fs::exists(p.w / "d"));
    EXPECT_EQ(leftovers(p.w), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(fs::path(p.dir.path()) / "tmp-a"));
  }
}

// Standard output closed by its reader (as `abrlayers list - | head -1`
// does): the run ends by SIGPIPE as it would without the tool's handler, but
// only once the copy of standard input is gone.
TEST(StandardInputTest, ClosedOutputEndsTheRunBySigpipeWithoutLeavingTheCopy) {
  Pair p;
  for (std::vector<std::string> args : {std::vector<std::string>{"list", "-"}, {"list", "--json", "-"}}) {
    SCOPED_TRACE(args[1]);
    Launch r = p.launch(args, "tmp-a");
    r.stdin_bytes = p.bytes("b.abr");
    r.stdout_closed = true;
    Child c = start(r, p.logs());
    int status = finish(c);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status_text(status);
    EXPECT_EQ(read_file(c.err_path).find("abrlayers:"), std::string::npos) << read_file(c.err_path);
    EXPECT_TRUE(fs::is_empty(r.tmpdir));
  }
}

// A signal that stops `abrlayers sheet` while abrlayers-sheet draws and
// writes the sheet stops that too. Here the sheet goes to a pipe the test
// reads one byte of: the helper waits on the full pipe, and the signal,
// sent to the tool alone, still ends the run by that signal at once, the
// helper with it (nothing holds the pipe open any more), leaving nothing.
TEST(InterruptionSheetTest, SignalToTheToolStopsTheHelperDrawingTheSheet) {
  Pair p;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    Launch r = p.launch({"sheet", "--tile=512", "b.abr", "-"}, "tmp-a");
    r.stdout_fd = out[1];
    Child c = start(r, p.logs());
    close(out[1]);
    // The PNG's first byte: the sheet has been handed over.
    pollfd pf{out[0], POLLIN, 0};
    char first = 0;
    ASSERT_EQ(poll(&pf, 1, 60000), 1);
    ASSERT_EQ(read(out[0], &first, 1), 1);
    kill(c.pid, sig);
    int status = finish(c);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status_text(status) << read_file(c.err_path);
    bool hung_up = false;
    for (int i = 0; i < 6000 && !hung_up; i++) {
      pf = {out[0], 0, 0};
      hung_up = poll(&pf, 1, 10) == 1 && (pf.revents & POLLHUP);
    }
    EXPECT_TRUE(hung_up) << "the helper still writes the sheet";
    close(out[0]);
    EXPECT_EQ(leftovers(p.w), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(r.tmpdir));
  }
}

// Standard input beyond what may be copied is refused as soon as that is
// known: a file larger than 1 GiB before anything is copied, a pipe once
// the copy would pass the free space of TMPDIR, before that fills up.
TEST(StandardInputTest, CopyIsRefusedBeforeItPassesItsBounds) {
  Pair p;
  // A sparse file of 1 GiB and one byte takes no room. The tool's standard
  // input shares its offset with the test's descriptor: where it stands
  // after the run is how much the tool read.
  int huge = open((p.w / "huge.abr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(huge, 0);
  ASSERT_EQ(ftruncate(huge, (off_t(1) << 30) + 1), 0);
  Launch r = p.launch({"list", "-"}, "tmp-a");
  r.stdin_fd = huge;
  Child c = start(r, p.logs());
  int status = finish(c);
  EXPECT_EQ(lseek(huge, 0, SEEK_CUR), 0);  // refused before anything was read
  close(huge);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(c.err_path), "abrlayers: standard input holds more than 1 GiB; give it as a file instead\n");
  EXPECT_TRUE(fs::is_empty(r.tmpdir));

  // A small TMPDIR: a file system of its own, where the test may make one.
  // Nothing but the tool's copy goes there: the tool's messages go to a
  // file outside, and the tool runs in the work folder, not in TMPDIR (a
  // sanitizer runtime makes the folders of a relative log_path in the
  // current folder as it starts).
  std::string tool = ABRLAYERS_PATH;
  fs::path small = fs::path(p.dir.path()) / "small";
  fs::create_directory(small);
  const std::string err_path = p.logs() + "/small-err";
  std::string script =
      "mount -t tmpfs -o size=256k none \"$1\" || exit 77; TMPDIR=\"$1\" \"$0\" list - 2>\"$2\"; "
      "echo \"status $?\"; cat \"$2\"; echo \"left in TMPDIR:\"; ls -A \"$1\"; umount \"$1\"";
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    if (chdir(p.w.c_str()) != 0) _exit(77);
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execlp("unshare", "unshare", "-rm", "sh", "-c", script.c_str(), tool.c_str(), small.c_str(), err_path.c_str(),
           nullptr);
    _exit(77);
  }
  close(in[0]);
  close(out[1]);
  // 4 MiB written while the tool reads; it stops reading early.
  size_t written = 0;
  std::thread feeder([fd = in[1], &written] {
    signal(SIGPIPE, SIG_IGN);
    Bytes bytes(4 << 20, 0);
    while (written < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    close(fd);
  });
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  feeder.join();
  waitpid(pid, nullptr, 0);
  if (text.rfind("status ", 0) != 0) GTEST_SKIP() << "no file system of its own can be made here";
  const std::string head = "status 1\nabrlayers: standard input holds more than the ",
                    tail = " bytes free in '" + small.string() + "'; give it as a file instead\nleft in TMPDIR:\n";
  EXPECT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;  // and nothing left there
  EXPECT_LT(written, size_t(4) << 20);
}

}  // namespace
