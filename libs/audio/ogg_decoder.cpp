/*
 * Decodes a whole Ogg Vorbis stream, from a file or from bytes in memory, into one interleaved
 * 16-bit buffer. Both entry points open the stream through libvorbisfile, the memory one with
 * callbacks over a MemoryStream cursor, then hand the open VorbisFile to decode_open, which checks
 * the layout, reads every packet and enforces the length cap. Each failure returns nullopt with
 * the caller's error string set.
 */
#include "audio/ogg_decoder.h"

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace ogg_decoder {

namespace {

// Longer streams are refused rather than decoded into memory: ten minutes of 48 kHz stereo.
constexpr std::size_t kMaxSamples = 10u * 60u * 48000u * 2u;

// Cursor over caller-owned bytes; memory_seek refuses any target past the end, so offset never
// exceeds bytes.size() and the subtraction in memory_read cannot wrap.
struct MemoryStream {
    std::string_view bytes;
    std::size_t offset = 0;
};

std::size_t memory_read(void* destination, std::size_t size, std::size_t count, void* source) {
    auto* stream = static_cast<MemoryStream*>(source);
    std::size_t wanted = size * count;
    std::size_t left = stream->bytes.size() - stream->offset;
    std::size_t taken = wanted < left ? wanted : left;
    std::memcpy(destination, stream->bytes.data() + stream->offset, taken);
    stream->offset += taken;
    // Reports whole elements, as fread does: size 4 and count 3 with 10 bytes left copies 10 bytes
    // and returns 2; size 0 returns 0 rather than dividing.
    return size ? taken / size : 0;
}

int memory_seek(void* source, ogg_int64_t offset, int whence) {
    auto* stream = static_cast<MemoryStream*>(source);
    // Any whence other than SEEK_SET or SEEK_CUR counts from the end.
    ogg_int64_t base = whence == SEEK_SET ? 0
                       : whence == SEEK_CUR ? static_cast<ogg_int64_t>(stream->offset)
                                            : static_cast<ogg_int64_t>(stream->bytes.size());
    ogg_int64_t target = base + offset;
    if (target < 0 || target > static_cast<ogg_int64_t>(stream->bytes.size())) return -1;
    stream->offset = static_cast<std::size_t>(target);
    return 0;
}

long memory_tell(void* source) { return static_cast<long>(static_cast<MemoryStream*>(source)->offset); }

// An open OggVorbis_File, cleared exactly once.
class VorbisFile {
public:
    VorbisFile() = default;
    ~VorbisFile() {
        if (open_) ov_clear(&file_);
    }
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;
    OggVorbis_File* get() { return &file_; }
    // Called only after ov_open_callbacks returned 0, so the destructor clears only an opened
    // struct.
    void opened() { open_ = true; }

private:
    OggVorbis_File file_{};
    bool open_ = false;
};

std::string open_error(int code) {
    switch (code) {
        case OV_EREAD: return "read error";
        case OV_ENOTVORBIS: return "not an Ogg Vorbis file";
        case OV_EVERSION: return "unsupported Vorbis version";
        case OV_EBADHEADER: return "damaged Vorbis header";
        default: return "cannot open the Ogg stream (" + std::to_string(code) + ")";
    }
}

std::optional<DecodedSound> decode_open(VorbisFile& vorbis, std::string& error) {
    vorbis_info* info = ov_info(vorbis.get(), -1);
    if (!info) {
        error = "no stream information";
        return std::nullopt;
    }
    if (info->channels != 1 && info->channels != 2) {
        error = "file is neither mono or stereo 16 bit";
        return std::nullopt;
    }
    if (info->rate <= 0 || info->rate > 384000) {
        error = "unusable sample rate " + std::to_string(info->rate);
        return std::nullopt;
    }
    DecodedSound sound;
    sound.channels = info->channels;
    sound.rate = static_cast<int>(info->rate);
    // ov_pcm_total gives frames per channel, or a negative code when unknown; the reserve is
    // skipped then and when it would pass the cap, so a header alone cannot force a huge
    // allocation.
    ogg_int64_t declared = ov_pcm_total(vorbis.get(), -1);
    if (declared > 0 && static_cast<std::size_t>(declared) * sound.channels <= kMaxSamples)
        sound.samples.reserve(static_cast<std::size_t>(declared) * sound.channels);

    char chunk[16384];
    int section = 0;
    for (;;) {
        // Asks for signed 16-bit words, the 0 picking little-endian; the result is a byte count, 0
        // at end of stream, or a negative code, and section names the chained link the bytes came
        // from.
        long got = ov_read(vorbis.get(), chunk, sizeof chunk, 0, 2, 1, &section);
        if (got == 0) break;
        if (got == OV_HOLE) continue;  // a gap in the stream; the data after it still plays
        if (got < 0) {
            error = "damaged Vorbis data";
            return std::nullopt;
        }
        // A chained stream may change its layout midway; one buffer cannot hold that.
        vorbis_info* now = ov_info(vorbis.get(), section);
        if (!now || now->channels != sound.channels || now->rate != sound.rate) {
            error = "stream changes its channels or sample rate";
            return std::nullopt;
        }
        // Bytes to samples: 16384 bytes are 8192 int16 values.
        std::size_t count = static_cast<std::size_t>(got) / sizeof(std::int16_t);
        if (sound.samples.size() + count > kMaxSamples) {
            error = "sound is too long";
            return std::nullopt;
        }
        std::size_t start = sound.samples.size();
        sound.samples.resize(start + count);
        std::memcpy(sound.samples.data() + start, chunk, count * sizeof(std::int16_t));
    }
    if (sound.samples.empty()) {
        error = "no audio in the file";
        return std::nullopt;
    }
    return sound;
}

}  // namespace

std::optional<DecodedSound> decode_file(const std::filesystem::path& path, std::string& error) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        error = "cannot open " + path.string();
        return std::nullopt;
    }
    VorbisFile vorbis;
    // The FILE stays ours: the callbacks without a close function leave it to the unique_ptr.
    if (int code = ov_open_callbacks(file.get(), vorbis.get(), nullptr, 0, OV_CALLBACKS_NOCLOSE); code != 0) {
        error = open_error(code);
        return std::nullopt;
    }
    vorbis.opened();
    // The VorbisFile was declared after the FILE, so ov_clear runs before fclose when both leave
    // scope.
    return decode_open(vorbis, error);
}

std::optional<DecodedSound> decode_memory(std::string_view bytes, std::string& error) {
    MemoryStream stream{bytes, 0};
    ov_callbacks callbacks{memory_read, memory_seek, nullptr, memory_tell};
    VorbisFile vorbis;
    // stream lives on this frame and so outlives vorbis, which reads through it; no close callback
    // is given since the bytes stay the caller's.
    if (int code = ov_open_callbacks(&stream, vorbis.get(), nullptr, 0, callbacks); code != 0) {
        error = open_error(code);
        return std::nullopt;
    }
    vorbis.opened();
    return decode_open(vorbis, error);
}

}  // namespace ogg_decoder
