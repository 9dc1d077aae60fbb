/*
 * Implements the mutex-guarded route table and the codec threads. Each constructor creates an Opus
 * encoder or decoder and starts a thread running `run`, which serves the work queue until the stop
 * value. Frames to send go put → run → encode → sender. Packets heard go recieve → jobs list → one
 * DrainJobs marker → drain_jobs → decode, which checks the route, takes back played buffers and
 * queues the PCM on the positional and radio sources. `stopping_` makes the first stop value the
 * last item accepted.
 */
#include "voice_chat.h"

#include "log.h"

#include <opus.h>

#include <algorithm>
#include <utility>

namespace voice {

namespace {

// Counts the threads from construction until `run` returns.
std::atomic<int> g_live_threads{0};

// Whether the source is one that a new buffer should start: stopped, or never played.
bool waits_for_play(const al::Source& source) {
    const ALint state = source.state();
    return state == AL_STOPPED || state == AL_INITIAL;
}

}  // namespace

// ---- routes -----------------------------------------------------------------------------------------

void VoiceRoutes::publish(std::map<std::int64_t, Speaker> speakers, bool user_radio, bool user_dead) {
    std::lock_guard lock(mutex_);
    speakers_ = std::move(speakers);
    user_radio_ = user_radio;
    user_dead_ = user_dead;
}

void VoiceRoutes::route(std::int64_t channel, std::optional<Speaker> speaker) {
    std::lock_guard lock(mutex_);
    if (speaker) speakers_[channel] = *speaker;
    else speakers_.erase(channel);
}

void VoiceRoutes::clear_speakers() {
    std::lock_guard lock(mutex_);
    speakers_.clear();
}

void VoiceRoutes::set_user(bool user_radio, bool user_dead) {
    std::lock_guard lock(mutex_);
    user_radio_ = user_radio;
    user_dead_ = user_dead;
}

VoiceRoutes::View VoiceRoutes::view(std::int64_t channel, const void* decoder) const {
    std::lock_guard lock(mutex_);
    View seen;
    seen.user_radio = user_radio_;
    seen.user_dead = user_dead_;
    const auto found = speakers_.find(channel);
    // A channel since rebound to another entity's decoder reads as unbound, so that decoder drops
    // the packet.
    if (found != speakers_.end() && found->second.decoder == decoder) {
        seen.bound = true;
        seen.speaker_radio = found->second.has_radio;
    }
    return seen;
}

// ---- the codec thread -------------------------------------------------------------------------------

voice_chat_compression::voice_chat_compression(PacketSender sender) : sender_(std::move(sender)) {
    int error = OPUS_OK;
    encoder_ = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    // On failure the thread still starts; with a null encoder, every frame is ignored.
    if (error != OPUS_OK || !encoder_) {
        encoder_ = nullptr;
        logging::line(std::string("voice: no encoder, nothing will be sent: ") + opus_strerror(error));
    }
    g_live_threads.fetch_add(1);
    thread_ = std::thread([this] { run(); });
}

voice_chat_compression::voice_chat_compression(VoiceOutput output) : output_(std::move(output)) {
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(kRate, 1, &error);
    if (error != OPUS_OK || !decoder_) {
        decoder_ = nullptr;
        logging::line(std::string("voice: no decoder, this speaker stays silent: ") + opus_strerror(error));
    }
    // Raw pointers into the sources that `output_` now owns, so these lines must follow the move
    // of `output_`.
    positional_.source = output_.vc_source.get();
    radio_.source = output_.radio_source.get();
    g_live_threads.fetch_add(1);
    thread_ = std::thread([this] { run(); });
}

voice_chat_compression::~voice_chat_compression() {
    // The thread is joined before the codecs it uses are destroyed.
    stop_and_join();
    if (encoder_) opus_encoder_destroy(encoder_);
    if (decoder_) opus_decoder_destroy(decoder_);
}

int voice_chat_compression::live_threads() { return g_live_threads.load(); }

void voice_chat_compression::put(VoiceItem item) {
    {
        std::lock_guard lock(jobs_mutex_);
        if (stopping_) return;
        // The flag is set under the lock, so a second stop value or any later item is refused.
        if (std::holds_alternative<VoiceStop>(item)) stopping_ = true;
    }
    // Moves the public variant's alternative into the wider internal `Item` variant.
    std::visit([this](auto&& value) { queue_.put(Item(std::move(value))); }, std::move(item));
}

void voice_chat_compression::recieve(std::string_view packet, std::int64_t channel,
                                     std::shared_ptr<const VoiceRoutes> routes) {
    // A decoder that failed to create never gets jobs, so `decode` can use `decoder_` unchecked.
    if (packet.empty() || packet.size() > kMaxPacketBytes || !decoder_) return;
    bool wake = false;
    {
        std::lock_guard lock(jobs_mutex_);
        if (stopping_) return;
        // The buffers on the source are counted as of the last job; the job itself checks again.
        const auto waiting = static_cast<int>(jobs_.size()) + voice_queued_.load();
        // Example: 5 jobs and 20 queued buffers make 25, so the oldest job goes and the count
        // stays at 5. With no job to drop, the packet is queued anyway and the check in `decode`
        // decides.
        if (waiting >= kMaxWaitingFrames && !jobs_.empty()) jobs_.pop_front();
        // Only the push onto an empty list posts a marker; a running drain, or one already queued,
        // takes every later job.
        wake = jobs_.empty();
        jobs_.push_back({std::string(packet), channel, std::move(routes)});
    }
    if (wake) queue_.put(DrainJobs{});
}

std::size_t voice_chat_compression::pending_jobs() const {
    std::lock_guard lock(jobs_mutex_);
    // Counts the job being decoded, since `decoding_` stays true until the drain finds the list
    // empty.
    return jobs_.size() + (decoding_ ? 1 : 0);
}

void voice_chat_compression::stop_and_join() {
    if (!thread_.joinable()) return;
    // Refused when a stop value is already queued; one is there either way.
    put(VoiceStop{});
    thread_.join();
}

void voice_chat_compression::run() {
    for (;;) {
        Item item = queue_.get();
        if (std::holds_alternative<VoiceStop>(item)) break;
        if (auto* job = std::get_if<std::function<void()>>(&item)) {
            if (*job) (*job)();
        } else if (auto* frame = std::get_if<std::string>(&item)) {
            encode(*frame);
        } else {
            drain_jobs();
        }
    }
    // Cleared only here, so `running` turns false after the last item is served.
    stopped_ = true;
    g_live_threads.fetch_sub(1);
}

// ---- encoding ---------------------------------------------------------------------------------------

void voice_chat_compression::encode(const std::string& frame) {
    if (!encoder_) return;
    if (frame.size() != static_cast<std::size_t>(kFrameBytes)) {
        logging::line("voice: a frame of " + std::to_string(frame.size()) + " bytes is not 20 ms; dropped");
        return;
    }
    std::int16_t samples[kFrameSamples];
    // Copied byte-wise into an int16 array rather than reading the string's storage as samples.
    std::copy_n(reinterpret_cast<const unsigned char*>(frame.data()), kFrameBytes,
                reinterpret_cast<unsigned char*>(samples));
    unsigned char packet[kMaxPacketBytes];
    const opus_int32 written = opus_encode(encoder_, samples, kFrameSamples, packet, sizeof packet);
    if (written < 0) {
        logging::line(std::string("voice: a frame did not encode: ") + opus_strerror(written));
        return;
    }
    if (!sender_) {
        // `exchange` makes the missing-sender message appear once per thread.
        if (!std::exchange(told_no_sender_, true)) logging::line("voice: no connection to send on; voice dropped");
        return;
    }
    sender_(std::string(reinterpret_cast<const char*>(packet), static_cast<std::size_t>(written)));
}

// ---- decoding and playback ------------------------------------------------------------------------

void voice_chat_compression::drain_jobs() {
    for (;;) {
        DecodeJob job;
        {
            std::lock_guard lock(jobs_mutex_);
            decoding_ = !jobs_.empty();
            if (!decoding_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        decode(job);
    }
}

void voice_chat_compression::decode(const DecodeJob& job) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(kMaxDecodedSamples));
    const int samples = opus_decode(decoder_, reinterpret_cast<const unsigned char*>(job.packet.data()),
                                    static_cast<opus_int32>(job.packet.size()), pcm.data(), kMaxDecodedSamples, 0);
    if (samples <= 0) {
        // Like the sender message, this is logged once per decoder.
        if (!std::exchange(told_undecodable_, true))
            logging::line("voice: a packet on channel " + std::to_string(job.channel) + " did not decode; dropped");
        return;
    }
    pcm.resize(static_cast<std::size_t>(samples));
    if (!output_.context || !job.routes) return;
    const VoiceRoutes::View route = job.routes->view(job.channel, this);
    if (!route.bound) return;

    try {
        const auto batch = output_.context->batch();
        // Played buffers are taken back first so that the count checked below is current.
        al::BufferPtr positional_reuse = take_played(positional_);
        al::BufferPtr radio_reuse = take_played(radio_);
        count_waiting();
        // Played buffers are back; if the sources still hold half a second, this frame gives way.
        if (voice_queued_.load() >= kMaxWaitingFrames) return;
        if (!route.user_dead && positional_.source) {
            // A refused positional buffer ends the job before the radio source is tried. A failed
            // radio queue is ignored.
            if (!queue_on(positional_, std::move(positional_reuse), pcm)) return;
        }
        if (route.speaker_radio && route.user_radio && radio_.source) queue_on(radio_, std::move(radio_reuse), pcm);
        count_waiting();
    } catch (const al::Error& error) {
        logging::line(std::string("voice: playback failed: ") + error.what());
    }
}

al::BufferPtr voice_chat_compression::take_played(Line& line) {
    // Buffers unqueued here may include the silence, which `voice` never listed, so only voice
    // buffers are removed from it.
    if (!line.source || line.source->processed() <= 0) return nullptr;
    std::vector<al::BufferPtr> played = line.source->unqueue_processed();
    for (const al::BufferPtr& buffer : played) std::erase(line.voice, buffer.get());
    // The first is refilled; the rest are deleted as they go out of scope here.
    return played.empty() ? nullptr : std::move(played.front());
}

void voice_chat_compression::prime(Line& line) {
    const std::size_t bytes = output_.silence_bytes ? output_.silence_bytes->load() : 0;
    // The silence goes only onto a source holding nothing, and its length is read each time from
    // the shared atomic.
    if (bytes == 0 || line.source->queued() > 0) return;
    const std::vector<char> silence(bytes, '\0');
    al::BufferPtr buffer = output_.context->gen_buffer();
    buffer->fill_raw(AL_FORMAT_MONO16, silence.data(), silence.size(), kRate);
    try {
        line.source->queue(std::move(buffer));
    } catch (const al::Error& error) {
        // The frame itself is queued next and meets the same refusal, which ends the job.
        if (error.code() != AL_INVALID_OPERATION) throw;
    }
}

bool voice_chat_compression::queue_on(Line& line, al::BufferPtr reuse, const std::vector<std::int16_t>& pcm) {
    prime(line);
    al::BufferPtr buffer = reuse ? std::move(reuse) : output_.context->gen_buffer();
    buffer->fill(1, pcm.data(), pcm.size(), kRate);
    // The address is kept before the handle moves into the source, so `voice` can later tell this
    // buffer from the silence.
    const al::Buffer* raw = buffer.get();
    try {
        line.source->queue(std::move(buffer));
    } catch (const al::Error& error) {
        // The refused buffer is released here with the handle.
        if (error.code() == AL_INVALID_OPERATION) return false;
        throw;
    }
    line.voice.push_back(raw);
    // Playing restarts a source that had played out, for example after an underrun.
    if (waits_for_play(*line.source)) line.source->play();
    return true;
}

void voice_chat_compression::count_waiting() {
    // Each frame goes to both lines when both play, so the fuller line is the one measured against
    // `kMaxWaitingFrames`.
    voice_queued_ = static_cast<int>(std::max(positional_.voice.size(), radio_.voice.size()));
}

}  // namespace voice
