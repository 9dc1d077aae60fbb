#include "voice_record.h"

#include "audio/al_handles.h"
#include "log.h"
#include "options.h"
#include "speech.h"
#include "values.h"

#include <chrono>
#include <utility>

namespace {

// How often the capture thread looks for a complete frame while push-to-talk is held: a frame
// waits at most this long, far below the 20 ms it takes to fill.
constexpr auto kCapturePoll = std::chrono::milliseconds(2);

class SystemCapture : public CaptureInput {
public:
    explicit SystemCapture(al::CaptureDevicePtr device) : device_(std::move(device)) {}
    std::string name() const override { return device_->name; }
    void start() override { device_->start(); }
    void stop() override { device_->stop(); }
    int available_samples() const override { return device_->available_samples(); }
    void read_samples(std::int16_t* samples, int count) override { device_->read_samples(samples, count); }

private:
    al::CaptureDevicePtr device_;
};

}  // namespace

CaptureOpener VoiceChatRecord::system_opener() {
    auto extension = std::make_shared<al::CaptureExtension>();
    return [extension](const std::string& name) -> std::unique_ptr<CaptureInput> {
        return std::make_unique<SystemCapture>(extension->open_device(name, voice::kRate, al::BufferFormat::MONO16));
    };
}

std::string VoiceChatRecord::configured_device_name() {
    const Json stored = options::get("audio_input_device", "system default");
    std::string name = stored.is_string() ? stored.get<std::string>() : "system default";
    if (name == "system default") name = al::CaptureExtension().default_device;
    return name;
}

VoiceChatRecord::VoiceChatRecord(CaptureOpener opener, const std::string& device_name, voice::PacketSender sender)
    : opener_(std::move(opener)) {
    try {
        if (opener_) audio_input_ = opener_(device_name);
    } catch (const std::exception& error) {
        logging::line("voice: " + std::string(error.what()));
        speech::speak("Failed to load audio device: " + device_name);
    }
    vc_compression_ = std::make_unique<voice_chat_compression>(std::move(sender));
    thread_ = std::thread([this] { run(); });
}

VoiceChatRecord::~VoiceChatRecord() { close(); }

bool VoiceChatRecord::gate_open() const {
    return values::truthy(options::get("microphone", true)) && values::truthy(options::get("voice_chat", true));
}

bool VoiceChatRecord::has_audio_input() const {
    std::lock_guard lock(device_mutex_);
    return audio_input_ != nullptr;
}

void VoiceChatRecord::start_capture() {
    {
        std::lock_guard lock(device_mutex_);
        if (audio_input_) audio_input_->start();
    }
    {
        // Set under the thread's mutex: set between its test and its wait, the press would
        // find it not yet waiting, and the whole talk would go unsent.
        std::lock_guard lock(wake_mutex_);
        recording = true;
    }
    wake_.notify_all();
}

void VoiceChatRecord::stop_capture() {
    std::lock_guard lock(device_mutex_);
    if (audio_input_) audio_input_->stop();
    recording = false;
}

void VoiceChatRecord::run() {
    while (running_) {
        {
            std::unique_lock lock(wake_mutex_);
            // Idle costs nothing: the thread sleeps until push-to-talk or the close wakes it.
            if (!recording) wake_.wait(lock, [this] { return recording || !running_; });
            else wake_.wait_for(lock, kCapturePoll, [this] { return !running_.load(); });
        }
        if (!running_ || !recording || !gate_open()) continue;
        std::lock_guard lock(device_mutex_);
        // The release may have come while this thread waited for the device.
        if (!audio_input_ || !recording) continue;
        if (audio_input_->available_samples() >= voice::kFrameSamples) send_frame();
    }
}

void VoiceChatRecord::send_frame() {
    std::string frame(voice::kFrameBytes, '\0');
    audio_input_->read_samples(reinterpret_cast<std::int16_t*>(frame.data()), voice::kFrameSamples);
    vc_compression_->put(std::move(frame));
}

void VoiceChatRecord::voice_chat_finish(bool send) {
    std::lock_guard lock(device_mutex_);
    // Talking began again before the finish came: what waits is the start of the new talk, and
    // the capture thread takes it in order. Dropping it here would cut the first words.
    if (!audio_input_ || recording) return;
    const int waiting = audio_input_->available_samples();
    if (send && waiting >= voice::kFrameSamples) {
        send_frame();
        return;
    }
    if (waiting <= 0) return;
    std::vector<std::int16_t> dropped(static_cast<std::size_t>(waiting));
    audio_input_->read_samples(dropped.data(), waiting);
}

void VoiceChatRecord::drop_capture() {
    stop_capture();
    voice_chat_finish(false);
}

void VoiceChatRecord::close() {
    vc_compression_->put(voice::VoiceStop{});
    {
        std::lock_guard lock(wake_mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    vc_compression_->stop_and_join();
}

void VoiceChatRecord::release() {
    close();
    recording = false;
    release_audio_input();
}

std::optional<std::string> VoiceChatRecord::audio_input_name() const {
    std::lock_guard lock(device_mutex_);
    if (!audio_input_) return std::nullopt;
    return audio_input_->name();
}

void VoiceChatRecord::release_audio_input() {
    std::lock_guard lock(device_mutex_);
    if (audio_input_) audio_input_->stop();
    audio_input_.reset();
}

void VoiceChatRecord::open_audio_input(const std::string& name) {
    std::unique_ptr<CaptureInput> opened = opener_ ? opener_(name) : nullptr;
    std::lock_guard lock(device_mutex_);
    audio_input_ = std::move(opened);
}
