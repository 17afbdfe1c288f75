/* The program's entry point; tgr_main does the work. */
#include "tgr.h"

int main(int argc, char **argv) { return tgr_main(argc, argv); }
