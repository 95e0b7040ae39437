// The library's rotation, timed: prints the wall time of each of N calls to
// rotate_screen (turning left and back, so the profile changes each time),
// in milliseconds, one per line.
//   rotate_screen_times N
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kmalib.h"

int main(int argc, char *argv[]) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        rotate_screen(i % 2 == 0 ? "left" : "normal");
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("%.3f\n", took.count());
    }
    return 0;
}
