/*
 * Runs single steps, rereading the limit after each because it may drop.
 */
#include "ground/processor.h"

int32_t Processor::run_steps(const int32_t* stop, int32_t* done) {
    int32_t used = 0;
    do {
        used += execute(-1);
        *done = used;
    } while (used < *stop);
    return used;
}
