// .gdyn output.
#include "output/gimp-dynamics.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "output/gimp-brush.h"
#include "output/safe-output.h"

namespace gimp_dynamics {

namespace {

using abr_dynamics::Control;
using abr_dynamics::Variation;

// Turns a brush preset's dynamics into a grid of GIMP outputs by inputs and writes that grid as
// .gdyn text. from() fills the grid and not_carried() names what it leaves behind; both go through
// pen_input() with the same input masks, so they agree on which controls an output can follow.
// text() prints the grid with append_curve(), which takes its samples from samples(), and write()
// puts the text into a staged file. The two name tables are indexed by the Output and Input enums,
// so their order must follow the enums'.
constexpr const char *kOutputNames[kOutputs] = {
    "opacity-output",      "size-output",    "angle-output", "color-output", "force-output", "hardness-output",
    "aspect-ratio-output", "spacing-output", "rate-output",  "flow-output",  "jitter-output"};
constexpr const char *kInputNames[kInputs] = {"pressure", "velocity", "direction", "tilt", "wheel", "random", "fade"};

// append_curve() also has 17, 34 and 256 as literals in its text, so a change to either constant
// must be made there too.
constexpr int kPointSlots = 17;
constexpr int kSamples = 256;

// A curve from (0, from) to (1, to), both kept to [0, 1] (a -0 made 0, so
// that equal curves have equal keys).
Curve line(double from, double to) { return {0, std::clamp(from, 0.0, 1.0) + 0.0, 1, std::clamp(to, 0.0, 1.0) + 0.0}; }

void drive(OutputSettings &o, Input in, const Curve &c) {
  o.use[in] = true;
  o.curves[in] = c;
}

// The pen input a control stands for, among those `allowed` for its output
// (a set of 1 << Input); kInputs when it is none of them.
Input pen_input(Control c, unsigned allowed) {
  Input in = c == Control::pressure    ? pressure
             : c == Control::tilt      ? tilt
             : c == Control::wheel     ? wheel
             : c == Control::direction ? direction
                                       : kInputs;
  // A direction control asked for the size gives kInputs: kSizeInputs holds bits 0, 3 and 4, and
  // direction is bit 2.
  return in != kInputs && (allowed >> in & 1) ? in : kInputs;
}

// The inputs each setting's control may drive.
constexpr unsigned kSizeInputs = 1 << pressure | 1 << tilt | 1 << wheel;
constexpr unsigned kAngleInputs = 1 << pressure | 1 << tilt | 1 << direction;
constexpr unsigned kPaintInputs = 1 << pressure;
constexpr unsigned kScatterInputs = kSizeInputs;

// A variation's control as an input of its output, with the curve `c`.
void control(OutputSettings &o, const Variation &v, unsigned allowed, const Curve &c) {
  if (Input in = pen_input(v.control, allowed); in != kInputs) drive(o, in, c);
}

void append_number(std::string &out, double v) {
  char text[64];
  // Adding 0.0 turns a negative zero into 0, so it prints without a minus sign. A number too long
  // for the buffer appends nothing.
  auto [end, ec] = std::to_chars(text, text + sizeof text, v + 0.0, std::chars_format::fixed, 6);
  out.append(text, ec == std::errc() ? end : text);
}

void append_curve(std::string &out, const char *input, const Curve &c) {
  std::array<double, kPointSlots * 2> points;
  points.fill(-1);
  // The first point stops at slot 15, so that the last, at least one slot further, still fits in
  // slot 16 and the two never share one. An x0 of 0.5 goes to slot 8, which is points[16] and
  // points[17].
  const int first = std::clamp(int(std::lround(c.x0 * (kPointSlots - 1))), 0, kPointSlots - 2);
  const int last = std::clamp(int(std::lround(c.x1 * (kPointSlots - 1))), first + 1, kPointSlots - 1);
  points[size_t(2 * first)] = c.x0;
  points[size_t(2 * first + 1)] = c.y0;
  points[size_t(2 * last)] = c.x1;
  points[size_t(2 * last + 1)] = c.y1;
  out += "    (";
  out += input;
  out += "-curve\n        (curve-type smooth)\n        (n-points 17)\n        (points 34";
  for (double p : points) {
    out += ' ';
    append_number(out, p);
  }
  out += ")\n        (n-samples 256)\n        (samples 256";
  for (double s : samples(c)) {
    out += ' ';
    append_number(out, s);
  }
  out += "))";
}

}  // namespace

bool Dynamics::varies() const {
  for (const OutputSettings &o : outputs)
    for (bool used : o.use)
      if (used) return true;
  return false;
}

std::string key(const Dynamics &d) {
  std::string out;
  char text[64];
  for (size_t o = 0; o < kOutputs; o++)
    for (size_t i = 0; i < kInputs; i++) {
      // An unused input with the default curve adds nothing, so a set left at its defaults has an
      // empty key. An unused input with another curve is still written, marked '-', because text()
      // prints the curves of unused inputs too and the files would differ.
      if (!d.outputs[o].use[i] && d.outputs[o].curves[i] == Curve()) continue;
      const Curve &c = d.outputs[o].curves[i];
      int n = std::snprintf(text, sizeof text, "%zu.%zu%c", o, i, d.outputs[o].use[i] ? '+' : '-');
      out.append(text, size_t(n));
      for (double v : {c.x0, c.y0, c.x1, c.y1}) {  // exact, and whatever the locale
        auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::hex);
        out.append(text, ec == std::errc() ? end : text);
        out += ',';
      }
      out += ';';
    }
  return out;
}

Dynamics from(const abr_dynamics::Dynamics &d) {
  Dynamics g;
  OutputSettings &size_out = g.outputs[size];
  control(size_out, d.size, kSizeInputs, line(d.minimum_diameter / 100, 1));
  // A jitter of 30 gives 0.7 -> 1, so the random input only ever makes the tip smaller; line()
  // keeps a jitter above 100 from starting below 0.
  if (d.size.jitter > 0) drive(size_out, random, line(1 - d.size.jitter / 100, 1));

  OutputSettings &angle_out = g.outputs[angle];
  control(angle_out, d.angle, kAngleInputs, Curve());
  // The span is centred on 0.5: a jitter of 40 gives 0.3 -> 0.7, and one of 100 the whole 0 -> 1.
  if (d.angle.jitter > 0) drive(angle_out, random, line(0.5 - d.angle.jitter / 200, 0.5 + d.angle.jitter / 200));

  OutputSettings &aspect = g.outputs[aspect_ratio];
  control(aspect, d.roundness, kSizeInputs, line(d.minimum_roundness / 100, 1));
  // With a jitter of 80 and a minimum roundness of 50 the curve starts at the larger of 0.2 and
  // 0.5, so at 0.5.
  if (d.roundness.jitter > 0)
    drive(aspect, random, line(std::max(1 - d.roundness.jitter / 100, d.minimum_roundness / 100), 1));

  for (auto [out, v] : {std::pair{opacity, &d.opacity}, std::pair{flow, &d.flow}}) {
    control(g.outputs[out], *v, kPaintInputs, line(v->minimum / 100, 1));
    if (v->jitter > 0) drive(g.outputs[out], random, line(1 - v->jitter / 100, 1));
  }

  if (d.scatter.jitter > 0) control(g.outputs[jitter], d.scatter, kScatterInputs, Curve());
  return g;
}

std::vector<std::string> not_carried(const abr_dynamics::Dynamics &d) {
  std::vector<std::string> out;
  if (d.count > 1 || d.count_variation.varies()) out.push_back("count");
  if (d.scatter.jitter > 0 && !d.both_axes) out.push_back("scatter on one axis only");
  if (d.fade) out.push_back("fade");
  if (d.colour) out.push_back("colour dynamics");
  if (d.texture) out.push_back("texture");
  if (d.dual_brush) out.push_back("dual brush");
  if (d.wet_edges) out.push_back("wet edges");
  if (d.noise) out.push_back("noise");
  struct Setting {
    const char *name;
    // A reference, not a copy: the loop below tells the scatter from the other settings by its
    // address.
    const Variation &v;
    unsigned inputs;
  };
  for (const Setting &s : {Setting{"size", d.size, kSizeInputs}, Setting{"angle", d.angle, kAngleInputs},
                           Setting{"roundness", d.roundness, kSizeInputs}, Setting{"opacity", d.opacity, kPaintInputs},
                           Setting{"flow", d.flow, kPaintInputs}, Setting{"scatter", d.scatter, kScatterInputs}}) {
    // Neither gives a "SETTING control" entry; fade has its single entry above, taken from d.fade.
    if (s.v.control == Control::off || s.v.control == Control::fade) continue;
    if (&s.v == &d.scatter && d.scatter.jitter <= 0) continue;  // it varies nothing
    // The same test that control() makes in from(), with the same masks: what is listed here is
    // what from() did not drive.
    if (pen_input(s.v.control, s.inputs) == kInputs)
      out.push_back(std::string(s.name) + " control " + std::to_string(s.v.code));
  }
  return out;
}

std::array<double, 256> samples(const Curve &c) {
  std::array<double, kSamples> out;
  for (int i = 0; i < kSamples; i++) {
    const double x = i / double(kSamples - 1);
    // The flat ends are tested first, so the division is reached only for x between x0 and x1,
    // where their difference is not zero. On a curve 0.25 -> 1 over the whole width, sample 51 has
    // x = 0.2 and y = 0.25 + 0.75 * 0.2 = 0.4.
    double y = x <= c.x0 ? c.y0 : x >= c.x1 ? c.y1 : c.y0 + (c.y1 - c.y0) * (x - c.x0) / (c.x1 - c.x0);
    out[size_t(i)] = std::clamp(y, 0.0, 1.0);
  }
  return out;
}

std::string config_number(double v) {
  std::string out;
  append_number(out, v);
  return out;
}

std::string config_string(const std::string &text) {
  std::string out = "\"";
  // Read as unsigned, so that the bytes of a multibyte UTF-8 character count as 0x80 and above and
  // pass through, instead of as negative values that the control test would catch.
  for (unsigned char c : gimp_brush::header_name(text)) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      // The 0 stands for the vertical tab (11), which has no letter here and so falls to the octal
      // form, \013.
      static constexpr char kNamed[] = {'b', 't', 'n', 0, 'f', 'r'};  // \b (8) to \r (13)
      out += '\\';
      if (c >= '\b' && c <= '\r' && kNamed[c - '\b']) {
        out += kNamed[c - '\b'];
      } else {
        out += char('0' + (c >> 6));
        out += char('0' + ((c >> 3) & 7));
        out += char('0' + (c & 7));
      }
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string text(const Dynamics &d, const std::string &name) {
  std::string out = "# GIMP dynamics file\n\n(name " + config_string(name) + ")\n";
  // 11 outputs by 7 inputs make 77 curves, each with 256 samples of nine characters and 34 point
  // numbers, some 2.8 KB apiece; reserving it all at once saves the repeated growing.
  out.reserve(220 * 1024);
  for (size_t o = 0; o < kOutputs; o++) {
    const OutputSettings &s = d.outputs[o];
    out += '(';
    out += kOutputNames[o];
    for (size_t i = 0; i < kInputs; i++) {
      out += "\n    (use-";
      out += kInputNames[i];
      out += s.use[i] ? " yes)" : " no)";
    }
    for (size_t i = 0; i < kInputs; i++) {
      out += '\n';
      append_curve(out, kInputNames[i], s.curves[i]);
    }
    out += ")\n";
  }
  return out + "\n# end of GIMP dynamics file\n";
}

abrlayers::Status write(const abrlayers::StagedOutput &output, const std::string &file, const Dynamics &d,
                        const std::string &name) {
  safe_output::File out;
  abrlayers::Status s = out.open(output.add(file));
  const std::string t = text(d, name);
  if (s.ok() && fwrite(t.data(), 1, t.size(), out.stream()) != t.size())
    s = abrlayers::Status::failure(strerror(errno));
  // Closed whether or not the writing worked; its own status counts only when nothing failed
  // before, so the first cause is the one reported.
  abrlayers::Status closed = out.close();
  if (s.ok()) s = closed;
  if (!s.ok()) return abrlayers::Status::failure("cannot write '" + output.shown(file) + "': " + s.message());
  return s;
}

}  // namespace gimp_dynamics
