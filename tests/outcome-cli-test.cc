// One file, one outcome: every command run as its own process over the same
// builder files (computed brushes only, cut short at several points, no
// patterns, names stored as localisation keys, one brush), with the exit
// status, the tool's own lines on standard error and the JSON each gives.
// A file that gives what its command asks is never called "could not
// load"; export and sheet agree; hints name only what the command accepts;
// a file cut short says so once, in every command, and in its JSON; every
// --json is one document; text from a file (names, units, identifiers) is
// escaped on every line the tool prints, and kept exact in JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "load-helpers.h"
#include "run-tool.h"

namespace {

using namespace abr_builder;
namespace d = abr_builder::desc;
using load_helpers::TempDir;
using namespace run_tool_support;

const char16_t kGraniteKey[] = u"$$$/Patterns/Defaults/GrayGranite=Gray Granite";

Bytes concat_bytes(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Two computed presets and no sample; with `patt`, an empty "patt" section
// as Photoshop writes one.
Bytes computed_file(bool patt) {
  std::vector<Bytes> sections = {
      section("desc", d::presets_section({d::preset(u"Hard 9", "computedBrush", d::tip(9, 25, 0, 100, "", 100)),
                                          d::preset(u"Soft 30", "computedBrush", d::tip(30, 25, 0, 100, "", 0))}))};
  if (patt) sections.push_back(section("patt", {}));
  return v6_file(2, sections);
}

// Two samples, the second textured by a pattern whose name is a
// localisation key.
Bytes textured_file() {
  const Bytes desc = d::presets_section({
      d::preset(u"Plain", "sampledBrush", d::tip(4, 25, 0, 100, "s-a")),
      d::preset(u"Granite", "sampledBrush", d::tip(4, 25, 0, 100, "s-b"), {texture(kGraniteKey, "id-granite")}),
  });
  const std::vector<patt::Pattern> patterns = {
      patt::pattern(1, 2, 1, {patt::plane(2, 1, {0, 200})}, kGraniteKey, "id-granite")};
  return v6_file(
      2, {section("desc", desc),
          section("samp", concat_bytes({v6_sample(v6_sample_body_with_id(2, brush(4, 4, pattern(16)), "s-a")),
                                        v6_sample(v6_sample_body_with_id(2, brush(4, 4, pattern(16, 2)), "s-b"))})),
          section("patt", patt::section_data(patterns))});
}

// Texts that would steer a terminal, in every place a file holds text: units
// of four bytes (ESC "[2J", a line feed, a byte that is not UTF-8), names
// with the C1 controls CSI and OSC and a right-to-left override, a texture
// named only by an identifier with ESC, and a pattern and a sample whose
// identifiers are not UTF-8.
const std::u16string kCsiName = u"csi\u009b2J osc\u009d0;x";
const std::u16string kBidiName = u"left\u202eright\u2066";
std::vector<d::Item> units_tip() {
  std::vector<d::Item> items = d::tip(9, 25, 0, 100, "s-a");
  for (d::Item &i : items) {
    if (i.key == "Dmtr") i.value = d::unit_float("\x1b[2J", 9);
    if (i.key == "Spcn") i.value = d::unit_float("#P\nx", 25);
    if (i.key == "Angl") i.value = d::unit_float("\xff#A ", 0);
  }
  return items;
}
Bytes hostile_v6_file() {
  const Bytes desc = d::presets_section({
      d::preset(u"Units", "sampledBrush", units_tip()),
      d::preset(kCsiName, "sampledBrush", d::tip(4, 25, 0, 100, "s-b")),
      d::preset(kBidiName, "computedBrush", d::tip(9, 25, 0, 100), {texture(u"", "id\x1b]0")}),
  });
  const std::vector<patt::Pattern> patterns = {
      patt::pattern(1, 2, 1, {patt::plane(2, 1, {0, 200})}, kCsiName, "p\xff\xc2\x9b\x1b[2J")};
  return v6_file(
      2, {section("desc", desc),
          section("samp", concat_bytes({v6_sample(v6_sample_body_with_id(2, brush(4, 4, pattern(16)), "s-a")),
                                        v6_sample(v6_sample_body_with_id(2, brush(4, 4, pattern(16)), "s\xc3("))})),
          section("patt", patt::section_data(patterns))});
}

Bytes prefix(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

class OutcomeCli : public testing::Test {
 protected:
  void SetUp() override {
    write("computed.abr", computed_file(false));
    write("computed-patt.abr", computed_file(true));
    write("one.abr", v12_file(2, 1, {v12_sampled(2, brush(3, 2, pattern(6)), u"One")}));
    const Bytes textured = textured_file();
    write("textured.abr", textured);
    // Cut inside the pixels of the second sample of "samp", which the
    // "patt" section follows.
    const std::string tag = "8BIMpatt";
    const size_t patt =
        size_t(std::search(textured.begin(), textured.end(), tag.begin(), tag.end()) - textured.begin());
    write("cut-samp.abr", prefix(textured, patt - 12));
    // Cut inside the second record of a version 2 file.
    const Bytes v2 =
        v12_file(2, 2, {v12_sampled(2, brush(3, 2, pattern(6)), u"A"), v12_sampled(2, brush(5, 5, pattern(25)), u"B")});
    write("cut-record.abr", prefix(v2, v2.size() - 10));
    // Ten bytes: a version 6 header and part of a section header.
    write("ten.abr", prefix(textured, 10));
    write("hostile.abr", hostile_v6_file());
    write("hostile-v2.abr",
          v12_file(2, 3,
                   {v12_sampled(2, brush(1, 1, Bytes{0}), kCsiName), v12_sampled(2, brush(1, 1, Bytes{0}), kBidiName),
                    v12_sampled(2, brush(1, 1, Bytes{0}), u"esc\x1b[2J\nnext")}));
    // Not a brush file, under a name that holds ESC "[2J".
    write_file(dir.file("text\x1b[2J.abr"), Bytes{'h', 'i', '\n'});
    // A brush the loader warns of (no pixels: 0 x 0), then one it loads,
    // under a name that holds a terminal's title sequence (OSC ... BEL).
    write_file(dir.file("title\x1b]0;x\x07.abr"),
               v12_file(1, 2, {v12_sampled(1, brush(0, 0, Bytes{})), v12_sampled(1, brush(1, 1, Bytes{0}))}));
  }
  void write(const std::string &name, const Bytes &bytes) { write_file(dir.file(name), bytes); }
  Outcome run(const std::vector<std::string> &args) { return run_tool(args, dir.path()); }
  // The same after removing what an earlier case wrote (out, out.png).
  Outcome run_afresh(const std::vector<std::string> &args) {
    std::filesystem::remove_all(dir.file("out"));
    std::filesystem::remove_all(dir.file("out.png"));
    return run(args);
  }

  TempDir dir;
};

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
  return n;
}

// Each command and option set: the exit status, and the tool's lines it
// must and must not print.
TEST_F(OutcomeCli, EachCommandGivesTheAgreedStatusAndLines) {
  const std::string only = " holds only computed brushes (2 presets); ";
  const std::string drew =
      "ERROR: no sample brush fond in computed.abr\nabrlayers: 'computed.abr': drew 2 computed brushes\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;           // lines of standard error, each once
    std::vector<std::string> not_said = {};  // texts standard error never holds
  } cases[] = {
      // Computed brushes only: what the command asks decides.
      {{"list", "computed.abr"},
       1,
       {"abrlayers: 'computed.abr'" + only + "abrlayers export --computed draws them\n"},
       {}},
      {{"presets", "computed.abr"}, 0, {}, {"holds only"}},
      {{"patterns", "computed.abr"},
       0,
       {"abrlayers: 'computed.abr'" + only + "abrlayers export --computed draws them\n"},
       {}},
      {{"export", "computed.abr", "out"}, 1, {"abrlayers: 'computed.abr'" + only + "--computed draws them\n"}, {}},
      {{"sheet", "computed.abr", "out.png"}, 1, {"abrlayers: 'computed.abr'" + only + "--computed draws them\n"}, {}},
      // The loader's message keeps its words; the tool's line after it says
      // what the file gave all the same.
      {{"export", "--computed", "computed.abr", "out"}, 0, {drew}, {"holds only", "could not load"}},
      {{"sheet", "--computed", "computed.abr", "out.png"}, 0, {drew}, {"holds only", "could not load"}},
      // With several files, only a file that gave nothing is named.
      {{"export", "--computed", "computed.abr", "one.abr", "out"}, 0, {}, {"could not load"}},
      {{"sheet", "--computed", "computed.abr", "one.abr", "out.png"}, 0, {}, {"could not load"}},
      {{"export", "computed.abr", "one.abr", "out"}, 1, {"abrlayers: could not load 'computed.abr'\n"}, {}},
      {{"sheet", "computed.abr", "one.abr", "out.png"}, 1, {"abrlayers: could not load 'computed.abr'\n"}, {}},
      {{"list", "computed.abr", "one.abr"}, 1, {"abrlayers: could not load 'computed.abr'\n"}, {}},
      {{"presets", "computed.abr", "one.abr"}, 0, {}, {"could not load"}},
      // An empty "patt" section gives no pattern: export and sheet agree.
      {{"export", "--patterns", "computed-patt.abr", "out"}, 1, {}, {}},
      {{"sheet", "--patterns", "computed-patt.abr", "out.png"}, 1, {}, {}},
      {{"export", "--patterns", "--computed", "computed-patt.abr", "out"},
       0,
       {"abrlayers: 'computed-patt.abr': drew 2 computed brushes\n"},
       {}},
      {{"sheet", "--patterns", "--computed", "computed-patt.abr", "out.png"},
       0,
       {"abrlayers: 'computed-patt.abr': drew 2 computed brushes\n"},
       {}},
      // Patterns alone are what --patterns asks for.
      {{"export", "--patterns", "--brush=7", "textured.abr", "out"}, 0, {}, {}},
      {{"sheet", "--patterns", "--brush=7", "textured.abr", "out.png"}, 0, {}, {}},
      // A selection that selects nothing fails the file, in both.
      {{"export", "--brush=99", "one.abr", "out"},
       1,
       {"abrlayers: --brush selects none of the 1 brush of 'one.abr' (99 past its last, 0)\n"},
       {"could not load"}},
      {{"sheet", "--brush=99", "one.abr", "out.png"},
       1,
       {"abrlayers: --brush selects none of the 1 brush of 'one.abr' (99 past its last, 0)\n"},
       {"could not load"}},
      {{"export", "--brush=0,3-4", "one.abr", "out"},
       0,
       {"abrlayers: --brush names 3-4, past the last of the 1 brush of 'one.abr' (0)\n"},
       {}},
      // One brush, whole: nothing of the tool's own.
      {{"list", "one.abr"}, 0, {}, {"abrlayers: "}},
      {{"export", "one.abr", "out"}, 0, {}, {"abrlayers: "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = run_afresh(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    for (const std::string &line : c.said) EXPECT_EQ(count(o.err, line), 1u) << o.err;
    for (const std::string &text : c.not_said) EXPECT_EQ(o.err.find(text), std::string::npos) << o.err;
    // A failed export or sheet of one file leaves nothing.
    const auto files =
        std::count_if(c.args.begin() + 1, c.args.end(), [](const std::string &a) { return a[0] != '-'; });
    if (c.status != 0 && c.args[0] != "list" && files == 2) {
      EXPECT_FALSE(std::filesystem::exists(dir.file(c.args.back()))) << c.args.back();
    }
  }
}

// A file cut short loads what fits, and every command says so once, with
// how many brushes were read and where the file ends; its JSON says so.
TEST_F(OutcomeCli, AFileCutShortIsSaidInEveryCommand) {
  struct File {
    std::string name;
    int list_status;  // the plug-in's: an image from the brushes that fit
    std::string line;
  } files[] = {
      {"cut-samp.abr", 0, "abrlayers: 'cut-samp.abr' is cut short: 1 of 2 brushes read whole; the file ends at byte "},
      {"cut-record.abr", 0,
       "abrlayers: 'cut-record.abr' is cut short: 1 of 2 brushes read whole; the file ends at byte "},
      {"ten.abr", 1, "abrlayers: 'ten.abr' is cut short: no brush read; the file ends at byte 10, inside the header"},
  };
  for (const File &f : files) {
    for (std::vector<std::string> args : {std::vector<std::string>{"list", f.name},
                                          {"presets", f.name},
                                          {"patterns", f.name},
                                          {"export", f.name, "out"},
                                          {"sheet", f.name, "out.png"},
                                          {"list", "--json", f.name},
                                          {"presets", "--json", f.name},
                                          {"patterns", "--json", f.name}}) {
      SCOPED_TRACE(testing::PrintToString(args));
      Outcome o = run_afresh(args);
      EXPECT_EQ(count(o.err, f.line), 1u) << o.err;
      EXPECT_EQ(count(o.err, "is cut short"), 1u) << o.err;
      if (args[0] == "list" || args[0] == "export" || args[0] == "sheet") {
        EXPECT_EQ(o.status, f.list_status);
      }
      if (args[1] == "--json") {
        nlohmann::json j = nlohmann::json::parse(o.out);
        EXPECT_EQ(j["cut_short"], true);
      }
    }
  }
  // A whole file has no such line, and no such member.
  Outcome whole = run({"list", "--json", "textured.abr"});
  EXPECT_EQ(whole.err.find("cut short"), std::string::npos) << whole.err;
  EXPECT_FALSE(nlohmann::json::parse(whole.out).contains("cut_short"));
  // The export's manifest says it too.
  ASSERT_EQ(run({"export", "cut-samp.abr", "cut"}).status, 0);
  std::ifstream manifest(dir.file("cut/image.json"));
  EXPECT_EQ(nlohmann::json::parse(manifest)["cut_short"], true);
}

// Every --json is one document, for one file and for several.
TEST_F(OutcomeCli, EveryJsonIsOneDocument) {
  for (std::string command : {"list", "presets", "patterns"}) {
    for (std::vector<std::string> files : {std::vector<std::string>{"textured.abr"},
                                           {"textured.abr", "one.abr"},
                                           {"textured.abr", "missing.abr", "computed.abr"}}) {
      std::vector<std::string> args = {command, "--json"};
      args.insert(args.end(), files.begin(), files.end());
      SCOPED_TRACE(testing::PrintToString(args));
      Outcome o = run(args);
      nlohmann::json j;
      ASSERT_NO_THROW(j = nlohmann::json::parse(o.out)) << o.out;
      if (files.size() == 1) {
        EXPECT_TRUE(j.is_object());
        EXPECT_EQ(j["file"], files[0]);
      } else {
        ASSERT_TRUE(j.is_array());
        // A file that gave nothing has its document too, alike in every
        // command.
        ASSERT_EQ(j.size(), files.size());
        if (files.size() == 3) {
          EXPECT_EQ(j[1], nlohmann::json::parse(R"({"file": "missing.abr", "error": "Could not open 'missing.abr' for )"
                                                R"(reading: No such file or directory"})"));
        }
      }
    }
  }
}

// A name stored as a localisation key shows as its text wherever a name is
// shown, and JSON keeps the stored form.
TEST_F(OutcomeCli, StoredNamesFollowOneRule) {
  const std::string key = "$$$/Patterns/Defaults/GrayGranite=Gray Granite";
  Outcome patterns = run({"patterns", "textured.abr"});
  EXPECT_NE(patterns.out.find(" Gray Granite\n"), std::string::npos) << patterns.out;
  EXPECT_EQ(patterns.out.find("$$$"), std::string::npos) << patterns.out;
  Outcome presets = run({"presets", "textured.abr"});
  EXPECT_NE(presets.out.find("Granite (texture: Gray Granite)\n"), std::string::npos) << presets.out;
  nlohmann::json j = nlohmann::json::parse(run({"patterns", "--json", "textured.abr"}).out);
  EXPECT_EQ(j["patterns"][0]["name"], "Gray Granite");
  EXPECT_EQ(j["patterns"][0]["stored_name"], key);
}

// Text from a file never reaches the terminal as it is: every command's
// lines, the hints and the messages escape it by one rule, and JSON keeps
// it exact (as \u escapes where it would steer a terminal).
TEST_F(OutcomeCli, FileTextIsEscapedOnEveryLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;       // lines of standard output, each whole
    std::vector<std::string> err = {};  // lines of standard error, each whole or its start
  } cases[] = {
      {{"presets", "hostile.abr"},
       0,
       {"0 sampled 0 9\\x1B[2J 25#P\\nx 0\\xFF#A\\x20 100% - Units\n",
        "1 sampled - 4px 25% 0deg 100% - csi\\u{009B}2J osc\\u{009D}0;x\n",
        "2 computed - 9px 25% 0deg 100% - left\\u{202E}right\\u{2066} (texture: id\\x1B]0)\n"}},
      {{"patterns", "hostile.abr"},
       0,
       {"0 gray 2 1 1 8 raw p\\xFF\\u{009B}\\x1B[2J - csi\\u{009B}2J osc\\u{009D}0;x\n"}},
      {{"list", "hostile-v2.abr"},
       0,
       {"0 1 1 csi\\u{009B}2J osc\\u{009D}0;x\n", "1 1 1 left\\u{202E}right\\u{2066}\n", "2 1 1 esc\\x1B[2J\\nnext\n"}},
      {{"list", "hostile-v2.abr", "text\x1b[2J.abr"},
       1,
       {"file text\\x1B[2J.abr\n"},
       {"abrlayers: 'text\\x1B[2J.abr' is not a brush file\n"}},
      {{"export", "text\x1b[2J.abr", "out"}, 1, {}, {"abrlayers: 'text\\x1B[2J.abr' is not a brush file\n"}},
      {{"sheet", "text\x1b[2J.abr", "out.png"}, 1, {}, {"abrlayers: 'text\\x1B[2J.abr' is not a brush file\n"}},
      // The sheet's captions and titles take the same rule: a file name
      // that is not UTF-8 is drawn escaped.
      {{"sheet", "hostile-v2.abr", "bad\xff.abr", "out.png"}, 0, {}, {}},
      // A sheet that cannot be written where the command line says.
      {{"sheet", "hostile-v2.abr", "/proc/\x1b[2J.png"}, 1, {}, {"abrlayers: cannot write '/proc/\\x1B[2J.png': "}},
      // The loader's own lines keep their words, the file name in them
      // escaped.
      {{"list", "title\x1b]0;x\x07.abr"}, 0, {}, {"Warning: problem loading brush #0 in title\\x1B]0;x\\x07.abr\n"}},
      {{"export", "title\x1b]0;x\x07.abr", "out"},
       0,
       {},
       {"Warning: problem loading brush #0 in title\\x1B]0;x\\x07.abr\n"}},
      // Usage errors quote what was typed by the same rule: a brush file
      // named as the command (with no advice to type it back), a pack's
      // output, an option and its value.
      {{"title\x1b]0;x\x07.abr"}, 2, {}, {"abrlayers: unknown command 'title\\x1B]0;x\\x07.abr'\n"}},
      {{"pack", "one.abr", "\x1b[31mout"},
       2,
       {},
       {"abrlayers: the pack's output must end in .abr, not '\\x1B[31mout'\n"}},
      {{"list", "--\x1b[31m", "one.abr"}, 2, {}, {"abrlayers: unknown option '--\\x1B[31m'\n"}},
      {{"sheet", "--columns=\x1b[31m", "one.abr", "out.png"}, 2, {}, {"abrlayers: --columns needs "}},
      {{"help", "\x1b[31m"}, 2, {}, {"abrlayers: no such command: '\\x1B[31m'\n"}},
  };
  write_file(dir.file("bad\xff.abr"), hostile_v6_file());
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = run_afresh(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    for (const std::string &line : c.out) EXPECT_EQ(count("\n" + o.out, "\n" + line), 1u) << o.out;
    for (const std::string &line : c.err) EXPECT_EQ(count("\n" + o.err, "\n" + line), 1u) << o.err;
    // Nothing of what the files hold steers the terminal.
    for (const std::string &stream : {o.out, o.err})
      for (const std::string raw : {"\x1b", "\x07", "\xc2\x9b", "\xc2\x9d", "\xe2\x80\xae", "\xe2\x81\xa6", "\xff"})
        EXPECT_EQ(stream.find(raw), std::string::npos) << testing::PrintToString(stream);
  }
}

// JSON keeps every valid text exactly, and writes none of those that steer
// a terminal as it is.
TEST_F(OutcomeCli, JsonKeepsFileTextExact) {
  auto utf8 = [](const std::u16string &s) {
    std::string out;
    for (char16_t c : s) {
      if (c < 0x80) {
        out += char(c);
      } else if (c < 0x800) {
        out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
      } else {
        out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
      }
    }
    return out;
  };
  Outcome presets = run({"presets", "--json", "hostile.abr"});
  Outcome patterns = run({"patterns", "--json", "hostile.abr"});
  Outcome list = run({"list", "--json", "hostile-v2.abr"});
  for (const Outcome *o : {&presets, &patterns, &list}) {
    ASSERT_EQ(o->status, 0) << o->err;
    for (const std::string raw : {"\x1b", "\x7f", "\xc2\x9b", "\xc2\x9d", "\xe2\x80\xae", "\xe2\x81\xa6"})
      EXPECT_EQ(o->out.find(raw), std::string::npos) << o->out;
  }
  nlohmann::json p = nlohmann::json::parse(presets.out);
  EXPECT_EQ(p["presets"][0]["settings"]["diameter"]["unit"], "\x1b[2J");
  EXPECT_EQ(p["presets"][0]["settings"]["spacing"]["unit"], "#P\nx");
  // Bytes that are not UTF-8 are written as U+FFFD.
  EXPECT_EQ(p["presets"][0]["settings"]["angle"]["unit"], "\xef\xbf\xbd#A ");
  EXPECT_EQ(p["presets"][1]["name"], utf8(kCsiName));
  EXPECT_EQ(p["presets"][2]["name"], utf8(kBidiName));
  EXPECT_EQ(p["presets"][2]["texture"]["id"], "id\x1b]0");
  nlohmann::json t = nlohmann::json::parse(patterns.out);
  EXPECT_EQ(t["patterns"][0]["name"], utf8(kCsiName));
  EXPECT_EQ(t["patterns"][0]["id"], "p\xef\xbf\xbd\xc2\x9b\x1b[2J");
  nlohmann::json l = nlohmann::json::parse(list.out);
  EXPECT_EQ(l["layers"][0]["name"], utf8(kCsiName));
  EXPECT_EQ(l["layers"][1]["name"], utf8(kBidiName));
  EXPECT_EQ(l["layers"][2]["name"], "esc\x1b[2J\nnext");
}

}  // namespace
