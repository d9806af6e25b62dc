// Runs a Z80 instruction exerciser (.com) as the scheduler runs the CPU and reports
// failure on any "ERROR" line or a missing "Tests complete".
#include <chrono>
#include <cstdio>

#include "cpm_machine.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <exerciser.com>\n", argv[0]);
        return 2;
    }
    CpmMachine m;
    std::string error;
    if (!m.load(argv[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    // The longest exerciser needs about 4.6e10 clocks; the limit only stops a
    // core that loops.
    bool finished = m.run(uint64_t{200} * 1000 * 1000 * 1000, true);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\n%llu clocks in %.1f s (%.0f emulated MHz)\n", static_cast<unsigned long long>(m.clocks), seconds,
                seconds > 0 ? m.clocks / seconds / 1e6 : 0.0);
    bool errors = m.out.find("ERROR") != std::string::npos;
    bool complete = m.out.find("Tests complete") != std::string::npos;
    if (!finished) std::printf("FAIL: the program did not return to CP/M\n");
    if (errors) std::printf("FAIL: some groups reported ERROR\n");
    if (!complete) std::printf("FAIL: no \"Tests complete\"\n");
    return finished && !errors && complete ? 0 : 1;
}
