// The typesetting engine runs in a helper process (Node.js with the Typst
// compiler) that the core starts on first use and keeps. Requests and answers
// are length-prefixed frames over a socket pair, their bodies (fonts, markup,
// the PDF, the pages) in a file in memory both hold; a helper that dies, hangs
// or answers garbage is ended and a new one is started for the next call.

#include <fcntl.h>
#include <fmt/ranges.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "export/export_internal.hpp"
#include "shell/resources.hpp"
#include "util/child_process.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tolvan::exporter {
namespace fs = std::filesystem;

AppError engine_fault_error(const std::optional<std::string>& fault, std::string_view template_text) {
    const std::string text = fault && !fault->empty() ? *fault : "unknown error";
    if (text.find("glyphs") != std::string::npos && text.find("fell out of range") != std::string::npos) {
        return export_refusal(std::string(UNSUPPORTED_CHARACTERS_MESSAGE));
    }
    return export_refusal(fmt::format(fmt::runtime(template_text), text));
}

namespace {

std::optional<fs::path> find_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (dir.empty() || dir.front() != '/') continue;
        const fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

constexpr std::size_t kKeptExchangeBytes = 16u << 20;

struct Frame {
    json header;
    std::vector<std::uint8_t> body;  // the raw bytes, as the result of bytes takes them
};

class Helper {
public:
    ~Helper() { stop(); }

    void configure(TypesetterConfig config) {
        std::lock_guard lock(mutex_);
        stop();
        config_ = std::move(config);
    }

    void end() {
        std::lock_guard lock(mutex_);
        stop();
    }

    // Ends the process in the middle of a request, without waiting for it:
    // the request fails, and the next one starts a new helper.
    void interrupt() {
        if (!busy_.load()) return;
        if (const pid_t pid = pid_.load(); pid > 0) ::kill(pid, SIGKILL);
    }

    // One request and its answer; nullopt with `failure` set when the helper
    // could not be reached or failed on the way.
    std::optional<Frame> ask(const json& header, std::string_view body, std::string& failure) {
        std::lock_guard lock(mutex_);
        busy_.store(true);
        struct Idle {
            std::atomic<bool>& busy;
            ~Idle() { busy.store(false); }
        } idle{busy_};
        if (socket_ < 0) {
            if (auto started = start(); !started) {
                failure = started.error();
                return std::nullopt;
            }
        }
        auto answer = exchange(header, body);
        if (!answer) {
            failure = answer.error();
            logging::get("app_lib::commands_export")->warn("Typesetting helper failed: {}", failure);
            stop();
            return std::nullopt;
        }
        return std::move(*answer);
    }

private:
    std::expected<void, std::string> start() {
        if (!config_) config_ = default_typesetter_config();
        if (!config_) return std::unexpected("the typesetting helper is not installed");
        const fs::path script = config_->helper_dir / "helper.mjs";
        std::error_code ec;
        if (!fs::is_regular_file(script, ec)) return std::unexpected("the typesetting helper is not installed");
        if (!config_->node.is_absolute() || ::access(config_->node.c_str(), X_OK) != 0) {
            return std::unexpected("Node.js was not found");
        }

        // Frames go through the socket, their bodies through a file in memory
        // both processes hold (the helper as fd 3): a PDF crosses in one copy
        // each way instead of many small turns through the socket.
        const int shared = ::memfd_create("tolvan-typesetter", MFD_CLOEXEC);
        if (shared < 0) return std::unexpected(fmt::format("memfd_create: {}", std::strerror(errno)));
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
            ::close(shared);
            return std::unexpected(fmt::format("socketpair: {}", std::strerror(errno)));
        }
        // A pipe nobody writes to: the helper's end reads its end of file when
        // this process is gone, killed or not, and the helper then ends too.
        int lifeline[2];
        if (::pipe2(lifeline, O_CLOEXEC) != 0) {
            ::close(shared);
            ::close(sockets[0]);
            ::close(sockets[1]);
            return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
        }
        // No shell: the program and its arguments as a list, and no descriptor
        // but these four (the window's connections above all).
        const auto spawned =
            start_child(config_->node.string(), {config_->node.string(), script.string()},
                        {.descriptors = {{sockets[1], 0}, {sockets[1], 1}, {shared, 3}, {lifeline[0], 4}},
                         .working_dir = config_->helper_dir});
        ::close(sockets[1]);
        ::close(lifeline[0]);
        if (!spawned) {
            ::close(sockets[0]);
            ::close(shared);
            ::close(lifeline[1]);
            return std::unexpected(
                fmt::format("could not start the typesetting helper: {}", std::strerror(spawned.error())));
        }
        pid_.store(*spawned);
        socket_ = sockets[0];
        exchange_ = shared;
        lifeline_ = lifeline[1];

        // The fonts, once per helper, from the copies compiled into the program.
        const auto fonts = book_fonts();
        json sizes = json::array();
        std::string blob;
        std::size_t total = 0;
        for (const auto& font : fonts) total += font.data.size();
        blob.reserve(total);
        for (const auto& font : fonts) {
            sizes.push_back(font.data.size());
            blob += font.data;
        }
        auto answer = exchange(json{{"op", "init"}, {"fonts", sizes}}, blob);
        if (!answer) {
            stop();
            return std::unexpected(answer.error());
        }
        if (!answer->header.value("ok", false)) {
            stop();
            return std::unexpected("the typesetting helper could not load the fonts");
        }
        return {};
    }

    void stop() {
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        if (exchange_ >= 0) ::close(exchange_);
        exchange_ = -1;
        if (lifeline_ >= 0) ::close(lifeline_);
        lifeline_ = -1;
        if (const pid_t pid = pid_.exchange(-1); pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

    using Clock = std::chrono::steady_clock;

    std::expected<void, std::string> send_all(std::string_view data, Clock::time_point deadline) {
        while (!data.empty()) {
            if (auto ready = wait_for(POLLOUT, deadline); !ready) return ready;
            const ssize_t sent = ::send(socket_, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return std::unexpected("the typesetting helper stopped");
            }
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

    std::expected<void, std::string> receive_exact(char* out, std::size_t size, Clock::time_point deadline) {
        while (size > 0) {
            if (auto ready = wait_for(POLLIN, deadline); !ready) return ready;
            const ssize_t got = ::recv(socket_, out, size, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return std::unexpected("the typesetting helper stopped");
            out += got;
            size -= static_cast<std::size_t>(got);
        }
        return {};
    }

    std::expected<void, std::string> wait_for(short events, Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::unexpected("the typesetting helper did not answer in time");
            pollfd fd{socket_, events, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return std::unexpected(fmt::format("poll: {}", std::strerror(errno)));
            if (ready == 0) continue;
            if (fd.revents & events) return {};
            return std::unexpected("the typesetting helper stopped");
        }
    }

    static std::string length_prefix(std::size_t size) {
        const auto n = static_cast<std::uint32_t>(size);
        return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                static_cast<char>(n)};
    }

    std::expected<std::uint32_t, std::string> receive_length(Clock::time_point deadline) {
        unsigned char bytes[4];
        if (auto got = receive_exact(reinterpret_cast<char*>(bytes), 4, deadline); !got) {
            return std::unexpected(got.error());
        }
        return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
               std::uint32_t{bytes[3]};
    }

    std::expected<Frame, std::string> exchange(const json& header, std::string_view body) {
        if (body.size() > 0xFFFFFFFFu) return std::unexpected("request too large");
        const auto deadline = Clock::now() + std::chrono::milliseconds(config_->timeout_ms);
        if (!write_exchange(body)) return std::unexpected(fmt::format("exchange file: {}", std::strerror(errno)));
        const std::string head = header.dump(-1, ' ', false, json::error_handler_t::replace);
        const std::string frame = length_prefix(head.size()) + head + length_prefix(body.size());
        if (auto sent = send_all(frame, deadline); !sent) return std::unexpected(sent.error());

        auto head_length = receive_length(deadline);
        if (!head_length) return std::unexpected(head_length.error());
        std::string answer_head(*head_length, '\0');
        if (auto got = receive_exact(answer_head.data(), answer_head.size(), deadline); !got) {
            return std::unexpected(got.error());
        }
        auto body_length = receive_length(deadline);
        if (!body_length) return std::unexpected(body_length.error());
        Frame out;
        out.header = json::parse(answer_head, nullptr, false);
        if (out.header.is_discarded() || !out.header.is_object()) {
            return std::unexpected("the typesetting helper answered nonsense");
        }
        // A length past the file's end is refused before anything is allocated for it.
        struct stat file {};
        if (::fstat(exchange_, &file) != 0 || *body_length > std::uint64_t(file.st_size)) {
            return std::unexpected("the typesetting helper answered nonsense");
        }
        out.body.resize(*body_length);
        const bool read = read_exchange(out.body);
        // The file keeps its pages for the next book, cheaper than taking new
        // ones each time, but not the fonts.
        if (std::max(body.size(), out.body.size()) > kKeptExchangeBytes) (void)::ftruncate(exchange_, 0);
        if (!read) return std::unexpected("the typesetting helper answered nonsense");
        return out;
    }

    bool write_exchange(std::string_view body) {
        for (std::size_t done = 0; done < body.size();) {
            const ssize_t n = ::pwrite(exchange_, body.data() + done, body.size() - done, off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }

    // False when the file holds fewer bytes than the frame announced.
    bool read_exchange(std::vector<std::uint8_t>& body) {
        for (std::size_t done = 0; done < body.size();) {
            const ssize_t n = ::pread(exchange_, body.data() + done, body.size() - done, off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }

    std::mutex mutex_;
    std::optional<TypesetterConfig> config_;
    std::atomic<pid_t> pid_ = -1;
    std::atomic<bool> busy_ = false;
    int socket_ = -1;
    int exchange_ = -1;
    int lifeline_ = -1;
};

Helper& helper() {
    static Helper instance;
    return instance;
}

// The whole book's page count for the preview: a compile that may take
// seconds, which the next preview must not wait for.
Helper& counter() {
    static Helper instance;
    return instance;
}

// The engine's messages, each with its hints; where in the markup they arose
// means nothing to the writer (the failing scene is named instead).
std::string diagnostics_text(const json& header) {
    std::vector<std::string> parts;
    if (const auto found = header.find("diagnostics"); found != header.end() && found->is_array()) {
        for (const auto& d : *found) {
            if (!d.is_object() || d.value("severity", 1) != 1) continue;
            std::string part = d.contains("message") && d["message"].is_string() ? d["message"].get<std::string>()
                                                                                 : std::string("unknown error");
            if (const auto hints = d.find("hints"); hints != d.end() && hints->is_array()) {
                for (const auto& hint : *hints) {
                    if (hint.is_string()) part += fmt::format(" (hint: {})", hint.get<std::string>());
                }
            }
            parts.push_back(std::move(part));
        }
    }
    if (parts.empty()) return "unknown error";
    return fmt::format("{}", fmt::join(parts, "; "));
}

// The answer of one compile-and-export request, or the error the Part names
// for the stage that failed.
Result<Frame> typeset(std::string_view op, const std::string& markup, std::string_view fault_template,
                      Helper& engine = helper()) {
    std::string failure;
    // The engine reads the markup as a file, which must be UTF-8.
    const std::string repaired = is_valid_utf8(markup) ? std::string() : lossy_utf8(markup);
    auto answer = engine.ask(json{{"op", op}}, repaired.empty() ? markup : repaired, failure);
    if (!answer) return fail(engine_fault_error(failure, "Typst rendering failed unexpectedly: {}"));
    const json& header = answer->header;
    if (header.value("ok", false)) return std::move(*answer);
    const std::string stage = header.value("stage", "compile");
    std::optional<std::string> fault;
    if (header.contains("fault")) fault = header["fault"].is_string() ? header["fault"].get<std::string>() : "";
    if (stage == "compile") {
        if (header.contains("fault")) return fail(engine_fault_error(fault, "Typst rendering failed unexpectedly: {}"));
        return fail(export_refusal(fmt::format("Typst compilation failed: {}", diagnostics_text(header))));
    }
    if (header.contains("fault")) return fail(engine_fault_error(fault, fault_template));
    return fail(export_refusal(fmt::format("PDF generation failed: {}", diagnostics_text(header))));
}

}  // namespace

std::optional<TypesetterConfig> default_typesetter_config() {
    TypesetterConfig config;
    std::vector<fs::path> candidates;
    if (auto dir = shell::resource_dir()) candidates.push_back(*dir / "typesetter");
#ifdef TOLVAN_SOURCE_RESOURCES
    candidates.push_back(fs::path(TOLVAN_SOURCE_RESOURCES) / "typesetter");
#endif
    std::error_code ec;
    for (const auto& dir : candidates) {
        if (fs::is_regular_file(dir / "helper.mjs", ec)) {
            config.helper_dir = dir;
            break;
        }
    }
    if (config.helper_dir.empty()) return std::nullopt;
    auto node = find_on_path("node");
    if (!node) node = find_on_path("nodejs");
    if (!node) return std::nullopt;
    config.node = *node;
    return config;
}

void set_typesetter_config(TypesetterConfig config) {
    counter().configure(config);
    helper().configure(std::move(config));
}

void stop_typesetter() {
    helper().end();
    counter().end();
}

void interrupt_page_count() { counter().interrupt(); }

void stop_page_count() { counter().end(); }

Result<std::vector<std::uint8_t>> typeset_pdf(const std::string& markup) {
    auto answer = typeset("pdf", markup, "PDF generation failed unexpectedly: {}");
    if (!answer) return fail(answer.error());
    return std::move(answer->body);
}

Result<void> typeset_check(const std::string& markup) {
    auto answer = typeset("check", markup, "Typst rendering failed unexpectedly: {}");
    if (!answer) return fail(answer.error());
    return {};
}

Result<std::size_t> typeset_page_count(const std::string& markup) {
    auto answer = typeset("check", markup, "Typst rendering failed unexpectedly: {}", counter());
    if (!answer) return fail(answer.error());
    const auto pages = answer->header.find("pages");
    if (pages == answer->header.end() || !pages->is_number_unsigned()) {
        return fail(engine_fault_error("the pages could not be counted", "Typst rendering failed unexpectedly: {}"));
    }
    return pages->get<std::size_t>();
}

Result<std::vector<std::string>> typeset_svg_pages(const std::string& markup) {
    auto answer = typeset("svg", markup, "SVG rendering failed unexpectedly: {}");
    if (!answer) return fail(answer.error());
    // The pages' sizes in the header, the pages one after another in the body.
    const auto unreadable = [] {
        return fail(engine_fault_error("the pages could not be read", "SVG rendering failed unexpectedly: {}"));
    };
    const auto sizes = answer->header.find("pages");
    if (sizes == answer->header.end() || !sizes->is_array()) return unreadable();
    std::vector<std::string> out;
    out.reserve(sizes->size());
    std::string_view rest(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    for (const auto& size : *sizes) {
        if (!size.is_number_unsigned() || size.get<std::size_t>() > rest.size()) return unreadable();
        const auto n = size.get<std::size_t>();
        out.emplace_back(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    if (!rest.empty()) return unreadable();
    return out;
}

}  // namespace tolvan::exporter
