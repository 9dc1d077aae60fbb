#pragma once
// Voice chat: the codec thread that encodes the microphone's 20 ms frames and sends them, and the
// per-speaker codec thread that decodes a speaker's packets and queues them on the speaker's voice
// and radio sources. Sound format throughout: 16-bit mono PCM at 48000 Hz.
//
// Threads: each `voice_chat_compression` owns one thread, stopped by the stop value and joined by
// its owner (`stop_and_join`, also run by the destructor). Work reaches it through its queue;
// producers never wait. A decoder never takes the game lock: what it needs of the game (whether
// its channel is still bound to it, the radio flags, whether the user is dead) it reads from the
// `VoiceRoutes` that the network thread publishes.
#include "audio/al_handles.h"
#include "blocking_queue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

struct OpusEncoder;
struct OpusDecoder;

namespace voice {

inline constexpr int kRate = 48000;
inline constexpr int kFrameSamples = 960;                  // 20 ms
inline constexpr int kFrameBytes = kFrameSamples * 2;      // 16-bit mono
inline constexpr std::size_t kMaxPacketBytes = 4000;       // the largest packet an encoder writes
inline constexpr int kMaxDecodedSamples = kRate * 120 / 1000;  // the longest packet Opus knows
// Frames one speaker may have waiting (decode jobs not yet run plus voice buffers queued and not
// yet played): 500 ms. Past that the oldest waiting job goes, so a flood cannot grow memory or
// delay without limit.
inline constexpr int kMaxWaitingFrames = 25;

// What decode jobs need of the game at the moment they run. The network thread writes it under
// the game lock whenever a binding, a radio flag or the user's death changes, one channel at a
// time; decoders read it.
class VoiceRoutes {
public:
    struct Speaker {
        const void* decoder = nullptr;  // whose packets this channel carries
        bool has_radio = false;
    };
    struct View {
        bool bound = false;  // the channel is still bound to the decoder that asks
        bool speaker_radio = false;
        bool user_radio = false;
        bool user_dead = false;
    };

    void publish(std::map<std::int64_t, Speaker> speakers, bool user_radio, bool user_dead);
    // One channel's route; no speaker ends it.
    void route(std::int64_t channel, std::optional<Speaker> speaker);
    void clear_speakers();
    void set_user(bool user_radio, bool user_dead);
    View view(std::int64_t channel, const void* decoder) const;

private:
    mutable std::mutex mutex_;  // guards every field below
    std::map<std::int64_t, Speaker> speakers_;
    bool user_radio_ = false;
    bool user_dead_ = false;
};

// The sources one speaker's voice plays on, and the context that makes their buffers.
struct VoiceOutput {
    al::Context* context = nullptr;
    al::SourcePtr vc_source;
    al::SourcePtr radio_source;
    // The jitter silence's length in bytes; none or 0 for no silence.
    std::shared_ptr<const std::atomic<std::size_t>> silence_bytes;
};

// Where encoded packets go; the encoder calls it on its own thread.
using PacketSender = std::function<void(std::string packet)>;

struct VoiceStop {};
// A work item: the stop value, a callable run on the thread, or one 1920-byte frame to encode.
using VoiceItem = std::variant<VoiceStop, std::function<void()>, std::string>;

class voice_chat_compression {
public:
    // An encoder thread: each frame put is encoded into one packet and handed to `sender`.
    explicit voice_chat_compression(PacketSender sender);
    // A decoder thread playing one speaker on `output`.
    explicit voice_chat_compression(VoiceOutput output);
    ~voice_chat_compression();
    voice_chat_compression(const voice_chat_compression&) = delete;
    voice_chat_compression& operator=(const voice_chat_compression&) = delete;

    // Queues one item without waiting. Nothing put after the stop value is served.
    void put(VoiceItem item);
    // Queues a decode job for one packet that arrived on `channel`. Returns at once. Dropped when
    // the packet is empty or too long, once the thread is stopping, or when the speaker already
    // has `kMaxWaitingFrames` waiting and no job of them can give way.
    void recieve(std::string_view packet, std::int64_t channel, std::shared_ptr<const VoiceRoutes> routes);
    // Puts the stop value (behind whatever is queued) and waits for the thread. Idempotent; never
    // from the thread itself.
    void stop_and_join();

    bool running() const { return !stopped_.load(); }
    bool is_decoder() const { return decoder_ != nullptr; }
    // Decode jobs not yet finished.
    std::size_t pending_jobs() const;
    // Voice buffers queued on the sources and not yet taken back (the silence not counted).
    int waiting_voice_buffers() const { return voice_queued_.load(); }
    // Live codec threads in the process, for the leak checks.
    static int live_threads();

private:
    struct DecodeJob {
        std::string packet;
        std::int64_t channel;
        std::shared_ptr<const VoiceRoutes> routes;
    };
    // Tells the thread that decode jobs wait; one is queued whenever the job list stops being empty.
    struct DrainJobs {};
    using Item = std::variant<VoiceStop, std::function<void()>, std::string, DrainJobs>;

    void run();
    void encode(const std::string& frame);
    void drain_jobs();
    void decode(const DecodeJob& job);
    // Queues `pcm` on `source`, reusing a played buffer. False when the source refused it.
    struct Line {
        al::Source* source = nullptr;
        // Voice buffers now queued on the source, to tell them from the silence.
        std::vector<const al::Buffer*> voice;
    };
    // Takes the played buffers off the line's source; gives one back for reuse when there is one.
    al::BufferPtr take_played(Line& line);
    // Queues `pcm` on the line's source, reusing a played buffer. False when the source refused it.
    // A source that holds nothing, a new one or one that played out, gets the jitter silence first:
    // every talk spurt, and speech after an underrun, starts behind it. Only this thread queues it.
    bool queue_on(Line& line, al::BufferPtr reuse, const std::vector<std::int16_t>& pcm);
    void prime(Line& line);
    void count_waiting();

    PacketSender sender_;
    VoiceOutput output_;
    OpusEncoder* encoder_ = nullptr;
    OpusDecoder* decoder_ = nullptr;
    BlockingQueue<Item> queue_;

    mutable std::mutex jobs_mutex_;  // guards jobs_, decoding_ and stopping_
    std::deque<DecodeJob> jobs_;
    bool decoding_ = false;
    bool stopping_ = false;

    Line positional_;
    Line radio_;
    std::atomic<int> voice_queued_{0};
    bool told_undecodable_ = false;
    bool told_no_sender_ = false;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

}  // namespace voice

using voice::voice_chat_compression;
