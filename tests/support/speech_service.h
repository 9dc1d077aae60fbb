#pragma once
// A small stand-in for Speech Dispatcher on a Unix socket: it answers the SSIP commands that
// libspeechd sends on connecting, cancelling and speaking, and records each spoken text. A
// test can stop it (every connection closes, as when the service ends), start it again at the
// same path, or keep it listening while it answers nothing (a hung service).
//
//     test_support::SpeechService service(dir.path() / "speechd.sock");
//     SpeechOutput speaker(service.path());
//     speaker.output("Hello", true);
//     service.stop();  ...  service.start();
//     service.wait_for_text("Hello again");
//
// One thread serves every connection; stop() and the destructor join it.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class SpeechService {
public:
    static constexpr std::chrono::seconds kWait{15};

    // Listens at once.
    explicit SpeechService(std::filesystem::path socket_path);
    ~SpeechService();
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;

    // Listens again at the same path (after stop()).
    void start();
    // Closes every connection and the listening socket, and removes the socket file.
    void stop();
    // false: connections are accepted and read, but nothing is answered.
    void set_answering(bool answering);

    std::string path() const { return path_.string(); }
    // Every text spoken so far, across restarts, in order.
    std::vector<std::string> texts() const;
    // Every command line received so far (texts excluded), in order. It lists the output
    // modules "espeak-ng" and "festival" and accepts every setting.
    std::vector<std::string> commands() const;
    // Whether `text` was spoken within `limit`.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds limit = kWait) const;

private:
    struct Client {
        int fd = -1;
        std::string pending;  // received, not yet a whole line
        bool in_text = false;
        std::string text;
    };

    void serve();
    void accept_client();
    // False when the client closed or failed.
    bool read_from(Client& client);
    void answer(Client& client, const std::string& line);

    const std::filesystem::path path_;
    int listen_fd_ = -1;
    std::vector<Client> clients_;  // owned by the serving thread
    mutable std::mutex mutex_;     // guards everything below
    bool stopping_ = false;
    bool answering_ = true;
    int next_message_id_ = 1;
    std::vector<std::string> texts_;
    std::vector<std::string> commands_;
    std::thread server_;
};

}  // namespace test_support
