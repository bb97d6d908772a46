// The scripted provider server as a program of its own: loads a script file,
// prints "PORT <n>" on one line, and serves until its standard input closes.

#include <fstream>
#include <iostream>
#include <string>

#include "scripted/scripted_ai_server.hpp"

int main(int argc, char** argv) {
    tolvan::testing::ScriptedAiServer server;
    if (argc > 1) {
        std::ifstream file(argv[1]);
        if (!file) {
            std::cerr << "cannot read script " << argv[1] << "\n";
            return 2;
        }
        try {
            server.load_script(tolvan::json::parse(file));
        } catch (const std::exception& e) {
            std::cerr << "bad script: " << e.what() << "\n";
            return 2;
        }
    }
    std::cout << "PORT " << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
