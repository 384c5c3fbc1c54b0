// What both wire peers' Results say of a session's record, over each
// peer's own Call, Image and Layer: the calls of one procedure, the host
// messages, an image's layers, the calls' names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wire_common {

// The calls of one procedure, in order.
template <class Call>
std::vector<const Call *> calls_of(const std::vector<Call> &calls, const std::string &name) {
  std::vector<const Call *> out;
  for (const Call &c : calls)
    if (c.name == name) out.push_back(&c);
  return out;
}

// Texts of the host message calls (gimp-message), in order.
template <class Call>
std::vector<std::string> messages(const std::vector<Call> &calls) {
  std::vector<std::string> out;
  for (const Call *c : calls_of(calls, "gimp-message"))
    if (!c->args.empty()) out.push_back(c->args[0].s.value_or(""));
  return out;
}

// The layers of an image in insertion order.
template <class Image, class Layer>
std::vector<const Layer *> image_layers(const std::map<int32_t, Image> &images, const std::map<int32_t, Layer> &layers,
                                        int32_t image) {
  std::vector<const Layer *> out;
  auto it = images.find(image);
  if (it == images.end()) return out;
  for (int32_t id : it->second.layers) out.push_back(&layers.at(id));
  return out;
}

// Names of the calls in order.
template <class Call>
std::vector<std::string> call_names(const std::vector<Call> &calls) {
  std::vector<std::string> out;
  for (const Call &c : calls) out.push_back(c.name);
  return out;
}

}  // namespace wire_common
