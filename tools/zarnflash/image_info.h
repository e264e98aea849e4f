// `zarnflash info`: what an image is, for people or as JSON.
#pragma once
#include "tools/zarnflash/image.h"

// The lines for people are in `language`; the JSON is the same in every language.
void PrintImageInfo(const Image& image, bool json, i18n::Language language);
