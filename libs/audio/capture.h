#pragma once
// What the capture device menu needs of the game's voice recorder: the name of the capture
// device it holds, and a way to let that device go and open another through the recorder's
// own capture access. The recorder decides how the swap stays safe for its capture thread.
#include <optional>
#include <string>

class VoiceInput {
public:
    virtual ~VoiceInput() = default;

    // The name of the open capture device, or none when the recorder holds none.
    virtual std::optional<std::string> audio_input_name() const = 0;
    // Closes the capture device and holds none from then on.
    virtual void release_audio_input() = 0;
    // Opens `name` (48000 Hz, mono 16-bit) through the recorder's own capture access and keeps
    // it as the capture device. Throws al::InvalidDeviceError (or al::Error) when it cannot be
    // opened; the recorder then holds none.
    virtual void open_audio_input(const std::string& name) = 0;
};
