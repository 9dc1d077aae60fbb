#pragma once
// What the capture device menu needs of the game's voice recorder: the name of the capture
// device it holds, and a way to let that device go and open another through the recorder's
// own capture access. The recorder decides how the swap stays safe for its capture thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// An open capture device as the voice recorder reads it (48000 Hz, mono 16-bit). The recorder
// reads it on its capture thread; tests hand it frames of their own.
class CaptureInput {
public:
    virtual ~CaptureInput() = default;
    virtual std::string name() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Samples captured and not read yet.
    virtual int available_samples() const = 0;
    // Reads `count` samples; the caller asks for no more than are available.
    virtual void read_samples(std::int16_t* samples, int count) = 0;
};

// Opens the capture device of that name; throws al::InvalidDeviceError when it cannot.
using CaptureOpener = std::function<std::unique_ptr<CaptureInput>(const std::string& name)>;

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
