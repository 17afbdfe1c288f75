/*
 * The figures every latency benchmark here prints: one line
 * "LABEL median_ms max_ms" for a set of timings in milliseconds.
 */
#pragma once

#include <vector>

/* Prints the line for ms (sorted in place; must not be empty). */
void print_median_max(int label, std::vector<double> &ms);
