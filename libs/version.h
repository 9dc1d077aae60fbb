/*
 * Declares the program's version and note, plus the version's text.
 */
#pragma once
#include "platform/semver.h"

#include <string>

namespace version {

extern const SemVer version;    // 0.33.5
extern const std::string note;  // "β"

// "0.33.5"
std::string number_text();

}  // namespace version
