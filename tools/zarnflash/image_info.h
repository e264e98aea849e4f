// `zarnflash info`: what an image is, for people or as JSON.
#pragma once
#include <nlohmann/json.hpp>

#include "tools/zarnflash/image.h"

// The lines for people are in `language`; the JSON is the same in every language.
void PrintImageInfo(const Image& image, bool json, i18n::Language language);

// What was checked of an image, as a JSON event carries it: "signature" {state, and for a good
// one key, comment, file} and "pin" when --sha256 pinned it.
void AddImageTrust(nlohmann::json* event, const ImageTrust& trust);
