#pragma once
// The host-independent half of the bridge: reads the interface's messages
// (invoke, emit), routes invokes to the command table or to the host's own
// operations, and writes the answers back to the calling window.
//
// Raw bytes travel as base64 text, the same in both hosts:
//   {"kind":"invoke","id":7,"cmd":"write_export_file","args":{"path":"/b.pdf","contents":"JVBE..."},
//    "bytes":["contents"]}   names the top-level arguments that are bytes;
//   {"kind":"result","id":7,"ok":true,"bytes":"JVBE..."}   answers a result of bytes (bytes_result).

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/command_table.hpp"
#include "util/json.hpp"

namespace tolvan::host {

// Operations the host serves itself, addressed as "plugin:<extension>|<operation>".
// They run on the main executor and never reach the command table.
using HostOperation = std::function<Answer(std::string_view window, const json& args)>;

class Bridge {
public:
    Bridge(const CommandTable& table, const Services& services) : table_(table), services_(services) {}

    void add_operation(std::string name, HostOperation operation);

    // Limits of one message: its size, and how deep its values nest (a deep
    // text costs many times its size once built).
    static constexpr std::size_t kMaxMessageBytes = 64u << 20;
    static constexpr std::size_t kMaxDepth = 128;

    // One message from the interface of a window. A message that cannot be
    // read, or breaks a limit, is answered with a plain-text error when its id
    // can be read, and otherwise logged and dropped.
    void receive(std::string_view window, std::string_view text);

    // The result message for call `id`; a value that cannot be serialised is
    // turned into a plain-text rejection naming the failure.
    static std::string result_text(const json& id, const Answer& answer);

private:
    void invoke(std::string window, const json& id, std::string command, json args);

    const CommandTable& table_;
    const Services& services_;
    std::unordered_map<std::string, HostOperation> operations_;
};

}  // namespace tolvan::host
