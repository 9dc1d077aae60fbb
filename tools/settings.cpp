// Writes settings into the client's encrypted settings file, the way the client itself does, so
// a script can prepare a client's own settings folder before starting it:
//
//     XDG_CONFIG_HOME=/some/folder quorvane_settings port=13000 username=tester password=local
//
// Each value is read as JSON when it is JSON (13000, true, "text") and taken as text otherwise.
// The folder and its settings key are made as the client makes them on its first run; settings
// already stored there are kept unless named here.
#include "options.h"
#include "platform/json.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    try {
        options::initialize();
        options::load();
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            const auto equals = word.find('=');
            if (equals == std::string::npos || equals == 0) {
                std::fprintf(stderr, "not a setting (KEY=VALUE): %s\n", word.c_str());
                return 2;
            }
            const std::string text = word.substr(equals + 1);
            const auto value = json_text::parse(text);
            options::set(word.substr(0, equals), value ? *value : Json(text), false);
        }
        return options::save() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the settings cannot be written: %s\n", error.what());
        return 1;
    }
}
