// The ALSA library's own error lines: folded into the log, on this machine's library where it
// is installed, and the fold and line form through the handler itself.
#include "platform/audio_errors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdarg>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int silenced = 0;
void silence(const char*, int, const char*, int, const char*, va_list) { ++silenced; }

// A name that opens no output makes the library print its error; three tries print it once. An
// error that the library silences for the calling thread (as it does while it looks for
// devices) stays silent.
TEST(AudioErrors, TheLibrarysRepeatedErrorsReachTheLogOnce) {
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) GTEST_SKIP() << "no ALSA library on this system";
    using Open = int (*)(void**, const char*, int, int);
    using Silence = void (*)(const char*, int, const char*, int, const char*, va_list);
    using SetSilence = Silence (*)(Silence);
    const auto open_output = reinterpret_cast<Open>(dlsym(library, "snd_pcm_open"));
    const auto set_silence = reinterpret_cast<SetSilence>(dlsym(library, "snd_lib_error_set_local"));
    ASSERT_TRUE(open_output && set_silence);

    audio_errors::route_to_log();
    testing::internal::CaptureStderr();
    void* output = nullptr;
    for (int i = 0; i < 3; ++i) EXPECT_NE(open_output(&output, "quorvane_no_such_output", 0, 0), 0);
    set_silence(&silence);
    EXPECT_NE(open_output(&output, "quorvane_silenced_output", 0, 0), 0);
    set_silence(nullptr);
    const std::vector<std::string> log = lines_of(testing::internal::GetCapturedStderr());
    dlclose(library);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("ALSA lib pcm.c:", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("quorvane_no_such_output"), std::string::npos) << log[0];
    EXPECT_GT(silenced, 0);
}

TEST(AudioErrors, ALineReadsAsTheLibraryWouldPrintItAndStaysShort) {
    testing::internal::CaptureStderr();
    audio_errors::library_line("pcm.c", 2666, "snd_pcm_open_noupdate", -2, "Unknown PCM %s", "line_form_test");
    audio_errors::library_line("conf.c", 5180, "snd_config_expand", 0, "Evaluate error %d", 7);
    audio_errors::library_line("conf.c", 1, "f", 0, "%s", std::string(100000, 'x').c_str());
    const std::vector<std::string> log = lines_of(testing::internal::GetCapturedStderr());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0],
              "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM line_form_test: No such file or directory");
    EXPECT_EQ(log[1], "ALSA lib conf.c:5180:(snd_config_expand) Evaluate error 7");
    EXPECT_LT(log[2].size(), 600u);
}

// Eight lines at each of a hundred retries: the eight once, then a count at 10 and 100 repeats.
TEST(AudioErrors, ARunOfRetriesIsEachLineOnceThenACount) {
    audio_errors::Fold fold;
    testing::internal::CaptureStderr();
    for (int retry = 0; retry < 100; ++retry)
        for (int line = 0; line < 8; ++line) fold.line("line " + std::to_string(line));
    const std::vector<std::string> log = lines_of(testing::internal::GetCapturedStderr());
    std::vector<std::string> expected;
    for (int line = 0; line < 8; ++line) expected.push_back("line " + std::to_string(line));
    expected.push_back("10 more lines of the sound library, repeats of those above, were not written");
    expected.push_back("100 more lines of the sound library, repeats of those above, were not written");
    EXPECT_EQ(log, expected);
}

}  // namespace
