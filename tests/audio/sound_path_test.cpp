/*
 * Checks sound_path::is_safe_relative against a table of accepted and refused paths, and checks
 * that each refusal comes with a reason.
 */
#include "audio/sound_path.h"

#include <gtest/gtest.h>

namespace {

TEST(SoundPath, OnlyPlainRelativePathsPass) {
    struct Case {
        const char* path;
        bool safe;
    };
    // A single trailing slash is accepted for a folder, but a doubled one is refused, as
    // "menu//move.ogg" is. Drive letters, backslashes, dot segments and a line break all fail.
    const Case cases[] = {{"menu/move.ogg", true},
                          {"foley/swim/start/", true},
                          {"data/ui/click.ogg", true},
                          {"music/10.ogg", true},
                          {"", false},
                          {"/etc/passwd", false},
                          {"../intro.ogg", false},
                          {"menu/../../intro.ogg", false},
                          {"menu/..", false},
                          {"./intro.ogg", false},
                          {"menu//move.ogg", false},
                          {"menu/move.ogg//", false},
                          {"menu\\move.ogg", false},
                          {"C:/sounds/x.ogg", false},
                          {"c:x.ogg", false},
                          {"menu/move.ogg\n", false}};
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(sound_path::is_safe_relative(c.path, &why), c.safe) << '"' << c.path << "\" " << why;
        if (!c.safe) {
            EXPECT_FALSE(why.empty()) << c.path;
        }
    }
    // The view's explicit length of 11 keeps the NUL inside the path instead of ending the string
    // at it.
    EXPECT_FALSE(sound_path::is_safe_relative(std::string_view("menu/\0x.ogg", 11)));
}

}  // namespace
