// Small pieces of text that several programs print the same way.
#pragma once

#include <cstdint>
#include <string>

// "W x H", as every message that states an image's size writes it.
std::string sizeText(int64_t width, int64_t height);
