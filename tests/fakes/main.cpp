// The fake portal as a program: the demo portal for a local run of the
// client. Prints its address and the CA file the client must trust, then
// serves until SIGINT or SIGTERM, and prints what it received.
//   kv_fake_portal [folder] [client code] [password]
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "fakes/FakePortal.h"

namespace {

// Runs the demo portal from the command line. main checks the arguments, takes the named folder or
// makes a temporary one, blocks the two stop signals, then builds a FakePortal, seeds it for the
// account and prints its addresses. The main thread then sleeps in sigwait while the portal
// serves, and the counts are read afterwards from the portal, which still exists. The exit code is
// 2 for a bad command line, 1 for a failed temporary folder or an exception, and 0 after a signal
// or a request for help.
const char kUsage[] =
    "usage: kv_fake_portal [folder] [client code] [password]\n"
    "Plays the Kolvane portal over HTTPS on 127.0.0.1 with demo data until\n"
    "Ctrl+C (SIGINT) or SIGTERM.\n"
    "  folder       where the test CA (ca.pem) and the server's certificate are\n"
    "               written; default: a new temporary folder, removed on exit\n"
    "  client code  the demo account's client code, a positive number (default 1001)\n"
    "  password     the demo account's password (default \"demo\")\n"
    "The update service runs beside it on a port of its own; the portal names its\n"
    "address to the client.\n"
    "It prints the portal's URL, the CA file a client must trust, the client code\n"
    "and the update service's URL; when it stops, the number of log-ins at each\n"
    "service, the requests that reached the wrong service and the rows of each\n"
    "upload.\n";

int UsageError(const char* what)
{
    std::fprintf(stderr, "kv_fake_portal: %s\n%s", what, kUsage);
    return 2;
}

// The temporary folder this run made, removed however the run ends normally.
struct OwnedFolder {
    // Stays empty unless mkdtemp made the folder, so a folder named on the command line is left in
    // place.
    std::filesystem::path path;
    ~OwnedFolder()
    {
        if (path.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Looks at all the arguments, not just the first: a client code of -5 ends here as an
        // unknown option and does not reach the number check.
        if (argv[i][0] == '-')
            return UsageError((std::string("unknown option ") + argv[i]).c_str());
    }
    if (argc > 4)
        return UsageError("too many arguments");
    int32_t code = 1001;
    if (argc > 2) {
        char* end = nullptr;
        const long value = std::strtol(argv[2], &end, 10);
        // Refuses text without digits, trailing characters (12a stops at the a), zero and negative
        // values. A number too big for long comes back from strtol as LONG_MAX, which the
        // comparison with INT32_MAX catches where long has 64 bits.
        if (end == argv[2] || *end != '\0' || value <= 0 || value > INT32_MAX)
            return UsageError("the client code must be a positive number");
        code = static_cast<int32_t>(value);
    }
    const std::string password = argc > 3 ? argv[3] : "demo";

    // Declared outside the try block, so the portal is destroyed before the folder it was given is
    // removed.
    OwnedFolder owned;
    std::filesystem::path folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/kv_fake_portal.XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = pattern;
        owned.path = folder;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start

    try {
        kv::fakes::FakePortal portal(folder);
        portal.SeedDemoData(code, password);
        std::printf("URL: %s\nCA: %s\nClient code: %d\nUpdate service: %s\n", portal.BaseUrl().c_str(),
                    portal.CaFile().c_str(), code, portal.UpdateServiceBaseUrl().c_str());
        // Output to a pipe or file is buffered in full; without the flush a script would not see
        // the address while the program waits.
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        // What the clients sent, for the one who started the demo.
        using Service = kv::fakes::FakePortal::Service;
        std::printf("Log-ins: %zu at the portal, %zu at the update service\n",
                    portal.RequestCount(Service::kPortal, "Login"), portal.RequestCount(Service::kUpdate, "Login"));
        std::printf("Requests at the wrong service: %zu\n", portal.Misdirected().size());
        for (const char* resource : {"Purchase", "Sale", "GoodsList", "SupplierList", "StockBalance", "DepartmentList"})
            std::printf("Uploaded %s: %zu rows in %d posts\n", resource, portal.Uploads().RowCount(resource),
                        portal.Uploads().Posts(resource));
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv_fake_portal: %s\n", e.what());
        return 1;
    }
    return 0;
}
