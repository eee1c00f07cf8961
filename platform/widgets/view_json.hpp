// Internal to the widgets library: the JSON form of view trees, shared by the tree printer.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/widgets/view.hpp"

namespace tavrin::widgets::detail {

nlohmann::ordered_json viewJson(const View& view);
nlohmann::ordered_json colorJson(const Color& color);

}  // namespace tavrin::widgets::detail
