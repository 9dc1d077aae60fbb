#pragma once
// The push-to-talk recorder of one game connection: the capture device, the capture thread that
// hands 20 ms frames to the encoder thread while push-to-talk is held, and the finish step that
// takes the last complete frame after the key goes up.
//
// Threads: the capture thread and the encoder thread are the recorder's own; `close` stops and
// joins both. The capture device is used only under `device_mutex_`: the capture thread, the
// finish step and the device menu's swap never touch it at the same time. Not the game lock.
#include "audio/capture.h"
#include "voice_chat.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class VoiceChatRecord : public VoiceInput {
public:
    // Opens `device_name` (stopped) through `opener`; when it cannot be opened, speaks "Failed to
    // load audio device: " with the name and runs without a device. Starts both threads.
    VoiceChatRecord(CaptureOpener opener, const std::string& device_name, voice::PacketSender sender);
    ~VoiceChatRecord() override;
    VoiceChatRecord(const VoiceChatRecord&) = delete;
    VoiceChatRecord& operator=(const VoiceChatRecord&) = delete;

    // The real capture devices of the audio library, and the name the "audio_input_device"
    // setting stands for.
    static CaptureOpener system_opener();
    static std::string configured_device_name();

    // Push-to-talk is held: the capture thread reads frames while it is set.
    std::atomic<bool> recording{false};

    bool has_audio_input() const;
    void start_capture();
    void stop_capture();
    // After push-to-talk: fewer than a frame waiting is read and dropped; otherwise one frame goes
    // to the encoder. With `send` false whatever waits is dropped. Skipped once push-to-talk is
    // held again: the capture thread then takes what waits.
    void voice_chat_finish(bool send = true);
    // Push-to-talk ended without its usual release: the device stops and what it still holds
    // is dropped, so nothing more is sent.
    void drop_capture();
    // Ends the capture and encoder threads (frames already queued are still sent) and waits for
    // them. The device stays open. Safe to call twice.
    void close();
    // Closes, then stops and releases the capture device.
    void release();

    std::optional<std::string> audio_input_name() const override;
    void release_audio_input() override;
    void open_audio_input(const std::string& name) override;

    voice_chat_compression& encoder() { return *vc_compression_; }

private:
    void run();
    bool gate_open() const;
    // Reads one frame into the encoder's queue; the caller holds `device_mutex_`.
    void send_frame();

    CaptureOpener opener_;
    mutable std::mutex device_mutex_;  // guards audio_input_
    std::unique_ptr<CaptureInput> audio_input_;
    std::unique_ptr<voice_chat_compression> vc_compression_;
    std::atomic<bool> running_{true};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};
