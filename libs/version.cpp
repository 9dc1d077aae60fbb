/*
 * Holds the release number and its note, and spells the number as major.minor.patch.
 */
#include "version.h"

namespace version {

const SemVer version(0, 33, 5);
const std::string note = "\u03b2";

std::string number_text() {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

}  // namespace version
