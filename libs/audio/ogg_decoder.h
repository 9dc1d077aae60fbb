#pragma once
// Whole-file Ogg Vorbis decoding to 16-bit PCM on libvorbisfile. Sounds are never streamed:
// the engine hands the whole stream to one buffer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ogg_decoder {

struct DecodedSound {
    int channels = 0;
    int rate = 0;
    std::vector<std::int16_t> samples;  // channels interleaved, host byte order
};

// Decodes a whole file or in-memory stream. Damaged input, a stream of more than two
// channels or one longer than the decode cap gives nullopt with `error` set; never throws.
std::optional<DecodedSound> decode_file(const std::filesystem::path& path, std::string& error);
std::optional<DecodedSound> decode_memory(std::string_view bytes, std::string& error);

}  // namespace ogg_decoder
