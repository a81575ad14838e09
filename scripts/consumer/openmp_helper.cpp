// A library of the consumer's own, compiled and linked with the compiler's
// OpenMP target: with g++ it brings libgomp into the program that links it.

#include <omp.h>

int helperThreads() {
    int threads = 0;
#pragma omp parallel num_threads(2) reduction(+ : threads)
    threads += 1;
    return threads;
}
