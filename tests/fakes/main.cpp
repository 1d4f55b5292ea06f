// The fake portal as a program: the demo portal for a local run of the
// client. Prints its address and the CA file the client must trust, then
// serves until SIGINT or SIGTERM.
//   kv_fake_portal [folder] [client code] [password]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fakes/FakePortal.h"

int main(int argc, char** argv)
{
    std::filesystem::path folder;
    if (argc > 1) {
        folder = argv[1];
        std::filesystem::create_directories(folder);
    } else {
        char pattern[] = "/tmp/kv_fake_portal.XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
    }
    const int32_t code = argc > 2 ? std::atoi(argv[2]) : 1001;
    const std::string password = argc > 3 ? argv[3] : "demo";

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

    try {
        kv::fakes::FakePortal portal(folder);
        portal.SeedDemoData(code, password);
        std::printf("URL: %s\nCA: %s\nClient code: %d\n", portal.BaseUrl().c_str(), portal.CaFile().c_str(), code);
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv_fake_portal: %s\n", e.what());
        return 1;
    }
    return 0;
}
