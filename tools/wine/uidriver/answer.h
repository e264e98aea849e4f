// The driver's answer to a command: one JSON object, its members in the order they are added.
#pragma once
#include <nlohmann/json.hpp>

typedef nlohmann::ordered_json Json;
